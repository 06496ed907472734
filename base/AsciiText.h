#pragma once

#include <string>
#include <string_view>

// Small helpers for the text of files and protocols, where only ASCII letters, digits and
// blanks have a meaning and every other byte is taken as it is.

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int HexDigitValue(char c);

// Space or tab.
bool IsBlank(char c);

// The text without the spaces and tabs at its start, its end, or both.
std::string_view TrimBlanksLeft(std::string_view text);
std::string_view TrimBlanksRight(std::string_view text);
std::string_view TrimBlanks(std::string_view text);

// The text without the spaces, tabs, CRs and LFs at both ends.
std::string_view TrimWhitespace(std::string_view text);

// The text with A-Z turned into a-z and every other byte kept.
std::string AsciiLowercase(std::string_view text);

// Whether the two texts are the same when A-Z and a-z count as the same letters.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
