#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognition/ImageDecoder.h"
#include "recognition/PixelRect.h"

namespace tesseract {
class TessBaseAPI;
}

// The text found in one picture.
struct OcrResult {
    std::vector<std::string> lines; // UTF-8, in reading order, none empty
    // Where the top of the text points: 0 up, 1 rotated 90 degrees counter-clockwise,
    // 2 upside down, 3 rotated 90 degrees clockwise (as the layout analysis saw it).
    int direction = 0;
};

// When a recognition gives up: at a deadline, or when another thread asks it to.
struct RecognitionControl {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* stop = nullptr;
    int resolution = 96; // pixels per inch that the picture is taken to have
};

// The recognition ran out of time.
class RecognitionTimedOut : public std::runtime_error {
public:
    RecognitionTimedOut() : std::runtime_error("the recognition ran out of time") {}
};

// What one model read in a picture: its lines with the confidence of each (the mean
// word confidence, 0 to 100) and where each lies in the picture.
struct OcrReading {
    std::vector<std::string> lines; // UTF-8, trimmed, none empty
    std::vector<float> confidences;
    std::vector<PixelRect> boxes;
    int direction = 0; // as in OcrResult
};

// The two models an engine reads with: the English one knows Latin script only, is
// several times faster than the Chinese one and better at Latin text; the Chinese one
// knows Chinese with some Latin. (Tesseract can run both at once and choose word by word,
// but then turns some Chinese words into Latin junk.)
enum class OcrModel { Latin, Chinese };

// One Tesseract engine with both models. An engine keeps state between calls and is not
// thread-safe: each one is used by one thread at a time.
class OcrEngine {
public:
    static constexpr const char* kLatinLanguages = "eng";
    static constexpr const char* kChineseLanguages = "chi_sim";

    // Loads the language data (from TESSDATA_PREFIX or Tesseract's built-in place).
    // Throws std::runtime_error when the languages cannot be loaded.
    OcrEngine();
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // Reads the lines of a picture that holds one uniform block of text (lines read
    // across, top to bottom) with one model. Throws RecognitionTimedOut past the control's
    // deadline, std::runtime_error when Tesseract fails or is stopped.
    OcrReading Read(OcrModel model, const GrayImage& image, const RecognitionControl& control = {});

private:
    std::unique_ptr<tesseract::TessBaseAPI> latin_;
    std::unique_ptr<tesseract::TessBaseAPI> chinese_;
};
