#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string_view>
#include <vector>

#include "recognition/ImageDecoder.h"
#include "recognition/OcrEngine.h"

// True when the text (UTF-8) holds a Han character (a Chinese ideograph, also used in
// Japanese and Korean text).
bool HoldsHan(std::string_view text);

// The lines in which Tesseract found Han characters, read again by the PP-OCR model of the
// engines (OcrEngine::HanLines), which reads Chinese more accurately; lines of Latin script
// keep Tesseract's reading. The model's characters are taken with Tesseract's blanks
// where the two agree (MergeWithTesseract). The model's time grows with the width of its
// input (each line scaled to 48 pixels high, 320 wide at least): about 0.2 s of one core
// per 1000 columns. So the lines of a picture are read again up to kMaxModelColumns in
// all, those Tesseract was least sure of first: a dozen lines of Chinese in full, the
// dozen least sure lines of a full screen. Each line is cut out of the picture around the
// box Tesseract found, with a margin; lines much higher than the others (Tesseract took
// two lines for one) are left as they are. The lines are taken in turn by the threads that
// read them, each with an engine of its own; the first failure stops the others.
class HanLineQueue {
public:
    static constexpr std::size_t kMaxModelColumns = 12000;

    // `readings` are Tesseract's, with boxes in the picture's pixels; they are changed in
    // place and must outlive the queue, as must the picture.
    HanLineQueue(const GrayImage& image, const std::vector<OcrReading*>& readings,
                 std::chrono::steady_clock::time_point deadline);

    std::size_t Size() const { return lines_.size(); }

    // Reads lines with the engine's PP-OCR model until none are left; does nothing for an
    // engine without one.
    void ReadWith(OcrEngine& engine);

    void RethrowFailure();

private:
    struct Line {
        OcrReading* reading;
        std::size_t index;
        PixelRect area; // what is cut out of the picture
    };

    const GrayImage& image_;
    std::vector<Line> lines_;
    RecognitionControl control_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::exception_ptr failure_;
};
