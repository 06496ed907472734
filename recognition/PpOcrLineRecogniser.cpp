/*
 * Runs the PP-OCR model over a whole picture taken as one line, checking the control before and
 * after the model runs. Its text becomes a reading of at most one line.
 */
#include "recognition/PpOcrLineRecogniser.h"

#include <chrono>
#include <stdexcept>

namespace {

void CheckControl(const RecognitionControl& control) {
    if (std::chrono::steady_clock::now() >= control.deadline)
        throw RecognitionTimedOut();
    // A stop asked for by another thread is reported as a plain std::runtime_error.
    if (control.stop != nullptr && control.stop->load())
        throw std::runtime_error("the recognition was stopped");
}

std::string TrimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // For "  ab " first is 2 and the last non-space is 3, so substr(2, 2) gives "ab"; only spaces
    // are trimmed, not tabs.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

OcrReading PpOcrLineRecogniser::Read(const GrayImage& image, const RecognitionControl& control) {
    CheckControl(control);
    const PixelRect whole{0, 0, image.width, image.height};
    const PpOcrText line = model_.ReadLine(image, whole);
    // One line takes a fraction of a second: the deadline is looked at after it too.
    CheckControl(control);
    OcrReading reading;
    std::string text = TrimBlanks(line.text);
    // A blank reading yields no line, keeping OcrReading's rule that no line is empty; confidence
    // and box go in only with a line, so the three vectors keep the same length.
    if (!text.empty()) {
        reading.lines.push_back(std::move(text));
        reading.confidences.push_back(line.confidence);
        reading.boxes.push_back(whole);
    }
    return reading;
}
