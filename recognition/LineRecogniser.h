#pragma once

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognition/ImageDecoder.h"
#include "recognition/PixelRect.h"

// When a recognition gives up: at a deadline, when another thread reading the same
// picture asks it to (`stop`), or when whoever asked for it no longer wants it (`cancel`).
struct RecognitionControl {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* stop = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    int resolution = 96; // pixels per inch that the picture is taken to have
};

// The recognition ran out of time.
class RecognitionTimedOut : public std::runtime_error {
public:
    RecognitionTimedOut() : std::runtime_error("the recognition ran out of time") {}
};

// The recognition was cancelled: nobody wants its text any more.
class RecognitionCancelled : public std::runtime_error {
public:
    RecognitionCancelled() : std::runtime_error("the recognition was cancelled") {}
};

// What one recogniser read in a picture: its lines with the confidence of each (the mean
// word confidence, 0 to 100) and where each lies in the picture.
struct OcrReading {
    std::vector<std::string> lines; // UTF-8, trimmed, none empty
    std::vector<float> confidences;
    std::vector<PixelRect> boxes;
    // Where the top of the text points: 0 up, 1 rotated 90 degrees counter-clockwise,
    // 2 upside down, 3 rotated 90 degrees clockwise (as the layout analysis saw it).
    int direction = 0;
};

// Reads the lines of text in a picture that holds one uniform block (lines read across,
// top to bottom): Tesseract with one of its models, or another recogniser beside it. A
// recogniser keeps state between calls and is not thread-safe: each one is used by one
// thread at a time.
class LineRecogniser {
public:
    virtual ~LineRecogniser() = default;

    // Throws RecognitionTimedOut past the control's deadline, RecognitionCancelled when it
    // is cancelled, std::runtime_error when the recogniser fails or is stopped.
    virtual OcrReading Read(const GrayImage& image, const RecognitionControl& control) = 0;
};
