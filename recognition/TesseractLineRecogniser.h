#pragma once

#include <memory>

#include "recognition/GlyphLine.h"
#include "recognition/LineRecogniser.h"

namespace tesseract {
class TessBaseAPI;
}

// Tesseract with one set of language models, told that each picture holds one uniform
// block of text (the provider lays pictures out itself).
class TesseractLineRecogniser : public LineRecogniser {
public:
    // Loads the language data named by `languages` (Tesseract's "eng", "chi_sim+eng", ...)
    // from TESSDATA_PREFIX or Tesseract's built-in place. Throws std::runtime_error when
    // the languages cannot be loaded.
    explicit TesseractLineRecogniser(const char* languages);
    ~TesseractLineRecogniser() override;
    TesseractLineRecogniser(const TesseractLineRecogniser&) = delete;
    TesseractLineRecogniser& operator=(const TesseractLineRecogniser&) = delete;

    OcrReading Read(const GrayImage& image, const RecognitionControl& control) override;

    // The same reading with the characters of each line. Throws as Read.
    GlyphReading ReadGlyphs(const GrayImage& image, const RecognitionControl& control);

private:
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};
