#pragma once

#include <string>
#include <string_view>

// How the text of one of the recognition request's languages (its `language_type`, see
// base/LanguageTypes.h) is read: the Tesseract models of its lines, and the rules for
// punctuation and blanks that suit its writing.
//
// Every language has an alphabetic model, which reads Latin (or Cyrillic) lines: English
// alone where the language's own script is not alphabetic, the language's model with
// English beside it otherwise (French text holds English words and code too). Chinese,
// Japanese and Korean also have a script model for the lines of their own script, which
// is several times slower and worse at Latin text; those languages read a line with the
// script model unless it looks like Latin script (see ScreenRecogniser).
struct LanguageModels {
    std::string_view languageType; // the request's code: "CHN_ENG", "JAP", ...
    const char* alphabetic;        // Tesseract's languages: "eng", "fra+eng", "rus+eng"
    // "chi_sim", "jpn", "kor"; nullptr for alphabetic languages.
    const char* script;
    // Chinese and Japanese write punctuation full-width and no blanks between their
    // characters; Korean, like the alphabetic languages, uses ASCII punctuation and blanks
    // between words.
    bool fullWidthPunctuation;
    // Its lines with Han characters are read again by the PP-OCR model (HanLineQueue).
    // That model knows Chinese only (its dictionary has almost no kana): Japanese lines read
    // again with it lose their kana, so Japanese keeps Tesseract's reading until a model of
    // its own is at hand.
    bool rereadsHanLines;
    // The script model's lines keep only its own letters, and take the rest from the
    // alphabetic model's reading of the same picture (HangulLineRecogniser): Korean lines
    // hold Latin words, often joined to Hangul, which the Korean model misreads.
    bool mergesAlphabeticReading;

    bool HasScriptModel() const { return script != nullptr; }
};

// The models of a known `languageType`; nullptr for any other text (letter case counts).
const LanguageModels* FindLanguageModels(std::string_view languageType);

// The models of the language that a request without `language_type` is read in: Chinese
// with English.
const LanguageModels& DefaultLanguageModels();

// One recognised line written as the language writes it: for Chinese and Japanese
// punctuation full-width in their context and ASCII in Latin context, without blanks
// between their characters (NormalisePunctuation, RemoveBlanksBetweenCjk); for the others
// punctuation in ASCII, blanks as they are.
std::string WriteLineAs(const LanguageModels& language, std::string_view line);
