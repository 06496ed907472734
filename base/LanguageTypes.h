#pragma once

#include <array>
#include <string>
#include <string_view>

// The values of the recognition request's `language_type` that the program may ask for and
// the local provider reads: the cloud service's codes for Chinese with English (its default),
// English, Japanese, Korean, French, Spanish, Portuguese, German, Italian and Russian.
inline constexpr std::array<std::string_view, 10> kLanguageTypes = {
    "CHN_ENG", "ENG", "JAP", "KOR", "FRE", "SPA", "POR", "GER", "ITA", "RUS"};

// The language the cloud reads when a request names none.
inline constexpr std::string_view kDefaultLanguageType = "CHN_ENG";

// Whether `code` is one of kLanguageTypes, letter case significant (as the cloud takes it).
bool IsKnownLanguageType(std::string_view code);

// The codes separated by ", ", for messages and help texts.
std::string LanguageTypeList();
