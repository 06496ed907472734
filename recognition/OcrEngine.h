#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recognition/LanguageModels.h"
#include "recognition/LineRecogniser.h"
#include "recognition/TesseractLineRecogniser.h"

// The text found in one picture.
struct OcrResult {
    std::vector<std::string> lines; // UTF-8, in reading order, none empty
    // As in OcrReading; when the direction was detected, as in TextOrientation.h
    // (kUnknownDirection when it could not be told).
    int direction = 0;
};

// The two models an engine reads with: the alphabetic one (English alone for Chinese)
// knows Latin script only, is several times faster than the Chinese one and better at
// Latin text; the Chinese one (for Japanese and Korean their script's model) knows its
// script with some Latin. (Tesseract can run both at once and choose word by word, but
// then turns some Chinese words into Latin junk.) An alphabetic language has the first
// only, and reads every line with it.
enum class OcrModel { Latin, Chinese };

// One Tesseract engine with the models of one language (LanguageModels), each a line
// recogniser of its own, and for a language whose lines with Han characters are read again
// (LanguageModels::rereadsHanLines) the PP-OCR model when it is at hand. An engine keeps state
// between calls and is not thread-safe: each one is used by one thread at a time.
class OcrEngine {
public:
    // Loads the language data (from TESSDATA_PREFIX or Tesseract's built-in place), and
    // the PP-OCR model from `hanLineModels` unless it is empty or the language's lines are
    // not read again. Throws std::runtime_error when the languages cannot be loaded; a
    // model that cannot be loaded leaves the engine without one (HanLineProblem() says
    // why).
    explicit OcrEngine(const LanguageModels& language = DefaultLanguageModels(),
                       const std::string& hanLineModels = {});

    const LanguageModels& Language() const { return language_; }

    // The recogniser that reads with `model`; the alphabetic one for either model when the
    // language has no script model. For Korean the script model's is the Korean model's
    // reading merged with the English one's (HangulLineRecogniser).
    LineRecogniser& Recogniser(OcrModel model);

    // The script model as it reads alone, without the alphabetic model's reading merged in
    // (the alphabetic model when the language has no script model): how surely it reads
    // tells whether a picture shows the language's script upright.
    LineRecogniser& ScriptModelAlone();

    // The recogniser that re-reads lines with Han characters; nullptr without one.
    LineRecogniser* HanLines() { return hanLines_.get(); }
    // Why the PP-OCR model could not be loaded; empty when it was, or was not asked for.
    const std::string& HanLineProblem() const { return hanLineProblem_; }

private:
    const LanguageModels& language_;
    TesseractLineRecogniser latin_;
    std::optional<TesseractLineRecogniser> chinese_;
    // The script model's reading put together with the alphabetic one's, for a language
    // that merges them (LanguageModels::mergesAlphabeticReading).
    std::unique_ptr<LineRecogniser> merged_;
    std::unique_ptr<LineRecogniser> hanLines_;
    std::string hanLineProblem_;
};
