#pragma once

#include <memory>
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

    // Recognises the text lines of the picture. Throws std::runtime_error when Tesseract
    // fails.
    OcrResult Recognise(const GrayImage& image);

private:
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};
