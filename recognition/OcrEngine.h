#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recognition/LineRecogniser.h"
#include "recognition/TesseractLineRecogniser.h"

// The text found in one picture.
struct OcrResult {
    std::vector<std::string> lines; // UTF-8, in reading order, none empty
    int direction = 0;              // as in OcrReading
};

// The two models an engine reads with: the English one knows Latin script only, is
// several times faster than the Chinese one and better at Latin text; the Chinese one
// knows Chinese with some Latin. (Tesseract can run both at once and choose word by word,
// but then turns some Chinese words into Latin junk.)
enum class OcrModel { Latin, Chinese };

// One Tesseract engine with both models, each a line recogniser of its own, and the PP-OCR
// model that re-reads lines of Chinese when it is at hand. An engine keeps state between
// calls and is not thread-safe: each one is used by one thread at a time.
class OcrEngine {
public:
    static constexpr const char* kLatinLanguages = "eng";
    static constexpr const char* kChineseLanguages = "chi_sim";

    // Loads the language data (from TESSDATA_PREFIX or Tesseract's built-in place), and
    // the PP-OCR model from `hanLineModels` unless it is empty. Throws std::runtime_error
    // when the languages cannot be loaded; a model that cannot be loaded leaves the engine
    // without one (HanLineProblem() says why).
    explicit OcrEngine(const std::string& hanLineModels = {});

    // The recogniser that reads with `model`.
    LineRecogniser& Recogniser(OcrModel model);

    // The recogniser that re-reads lines with Han characters; nullptr without one.
    LineRecogniser* HanLines() { return hanLines_.get(); }
    // Why the PP-OCR model could not be loaded; empty when it was, or was not asked for.
    const std::string& HanLineProblem() const { return hanLineProblem_; }

private:
    TesseractLineRecogniser latin_;
    TesseractLineRecogniser chinese_;
    std::unique_ptr<LineRecogniser> hanLines_;
    std::string hanLineProblem_;
};
