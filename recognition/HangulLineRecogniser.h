#pragma once

#include "recognition/LineRecogniser.h"
#include "recognition/TesseractLineRecogniser.h"

// Reads Korean text with the Korean model alone and, where its lines hold more than Hangul
// and punctuation, with the English model as well, and puts each line together from both
// readings (HangulMerge): the Korean model reads Latin words poorly, the English one
// Hangul not at all. The two recognisers are the engine's and outlive this one.
class HangulLineRecogniser : public LineRecogniser {
public:
    HangulLineRecogniser(TesseractLineRecogniser& hangul, TesseractLineRecogniser& latin)
        : hangul_(hangul), latin_(latin) {}

    OcrReading Read(const GrayImage& image, const RecognitionControl& control) override;

private:
    TesseractLineRecogniser& hangul_;
    TesseractLineRecogniser& latin_;
};
