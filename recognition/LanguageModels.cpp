/*
 * Holds a fixed table of each language's models, finds a row by the request's code with a linear
 * scan, and writes a line by that language's punctuation rule.
 */
#include "recognition/LanguageModels.h"

#include <array>

#include "base/LanguageTypes.h"
#include "recognition/CjkSpacing.h"
#include "recognition/Punctuation.h"

namespace {

// The first row is the default; the fields follow LanguageModels: code, alphabetic, script,
// full-width punctuation, Han reread, alphabetic merge.
constexpr std::array<LanguageModels, 10> kLanguages = {{
    {"CHN_ENG", "eng", "chi_sim", true, true, false},
    {"ENG", "eng", nullptr, false, false, false},
    {"JAP", "eng", "jpn", true, false, false},
    {"KOR", "eng", "kor", false, false, true},
    {"FRE", "fra+eng", nullptr, false, false, false},
    {"SPA", "spa+eng", nullptr, false, false, false},
    {"POR", "por+eng", nullptr, false, false, false},
    {"GER", "deu+eng", nullptr, false, false, false},
    {"ITA", "ita+eng", nullptr, false, false, false},
    {"RUS", "rus+eng", nullptr, false, false, false},
}};

// Adding a language type without a row here fails to compile.
static_assert(kLanguages.size() == kLanguageTypes.size(),
              "every language the program may ask for has its models");

} // namespace

const LanguageModels* FindLanguageModels(std::string_view languageType) {
    for (const LanguageModels& models : kLanguages)
        if (models.languageType == languageType)
            return &models;
    return nullptr;
}

const LanguageModels& DefaultLanguageModels() {
    return kLanguages.front();
}

std::string WriteLineAs(const LanguageModels& language, std::string_view line) {
    if (language.fullWidthPunctuation)
        return RemoveBlanksBetweenCjk(NormalisePunctuation(line));
    return AsciiPunctuation(line);
}
