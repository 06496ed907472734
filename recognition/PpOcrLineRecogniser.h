#pragma once

#include <string>

#include "recognition/LineRecogniser.h"
#include "recognition/PpOcrModel.h"

// The PP-OCR model as a line recogniser: each picture it is given is one line of text
// (the screen recogniser cuts the lines out of Tesseract's layout). Chinese lines read
// better with it than with Tesseract; Latin text worse (it loses blanks between words).
class PpOcrLineRecogniser : public LineRecogniser {
public:
    // Loads the model from `folder`. Throws std::runtime_error as PpOcrModel does.
    explicit PpOcrLineRecogniser(const std::string& folder) : model_(folder) {}

    // One line for the whole picture (none when the model read nothing), its box the
    // picture. Throws RecognitionTimedOut past the deadline, std::runtime_error when
    // stopped or when the model fails.
    OcrReading Read(const GrayImage& image, const RecognitionControl& control) override;

private:
    PpOcrModel model_;
};
