#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "provider/ImageDecoder.h"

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

// One Tesseract engine. An engine keeps state between calls and is not thread-safe:
// each one is used by one thread at a time.
class OcrEngine {
public:
    static constexpr const char* kDefaultLanguages = "chi_sim+eng";

    // Loads the language data (from TESSDATA_PREFIX or Tesseract's built-in place).
    // Throws std::runtime_error when the languages cannot be loaded.
    explicit OcrEngine(const std::string& languages = kDefaultLanguages);
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // Recognises the lines of a picture that holds one uniform block of text (lines read
    // across, top to bottom), as Tesseract writes them. Throws RecognitionTimedOut past
    // the control's deadline, std::runtime_error when Tesseract fails or is stopped.
    OcrResult Recognise(const GrayImage& image, const RecognitionControl& control = {});

private:
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};
