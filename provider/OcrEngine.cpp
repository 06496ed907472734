/*
 * Wraps one Tesseract instance that turns single-block grayscale pictures into trimmed text lines
 * and a page direction. Recognise sets the image and resolution, then runs recognition with a
 * cancel callback that reads the caller's RecognitionControl. A passed deadline becomes
 * RecognitionTimedOut and other failures become runtime_error. The image is cleared from the
 * instance before each return or throw.
 */
#include "provider/OcrEngine.h"

#include <stdexcept>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

namespace {

struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};

std::string TrimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Maps the orientation to quarter turns: up 0, left 1, down 2, right 3. Any other value counts as
// upright.
int DirectionOf(tesseract::Orientation orientation) {
    switch (orientation) {
    case tesseract::ORIENTATION_PAGE_UP:
        return 0;
    case tesseract::ORIENTATION_PAGE_LEFT:
        return 1;
    case tesseract::ORIENTATION_PAGE_DOWN:
        return 2;
    case tesseract::ORIENTATION_PAGE_RIGHT:
        return 3;
    }
    return 0;
}

// Tesseract asks this between words whether to give up.
bool ShouldStop(void* control, int /*words*/) {
    const auto* c = static_cast<const RecognitionControl*>(control);
    // Either a set stop flag or a passed deadline cancels. The flag pointer may be null.
    return (c->stop != nullptr && c->stop->load()) || std::chrono::steady_clock::now() >= c->deadline;
}

} // namespace

OcrEngine::OcrEngine(const std::string& languages)
    : api_(std::make_unique<tesseract::TessBaseAPI>()) {
    if (api_->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        throw std::runtime_error("Tesseract cannot load the languages " + languages +
                                 " (are tesseract-ocr-chi-sim and tesseract-ocr-eng installed?)");
    // The provider lays the picture out itself and hands the engine single blocks.
    api_->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    // Tesseract's diagnostics would otherwise go to stderr for every picture.
    api_->SetVariable("debug_file", "/dev/null");
}

OcrEngine::~OcrEngine() {
    api_->End();
}

OcrResult OcrEngine::Recognise(const GrayImage& image, const RecognitionControl& control) {
    // One byte per pixel, with rows width bytes apart, so pixels must hold width*height bytes.
    api_->SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
    // Pictures come from screens, which carry no resolution; Tesseract guesses one (and
    // says so on stderr) unless it is told.
    api_->SetSourceResolution(control.resolution);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = ShouldStop;
    // The cast only fits the void* slot; ShouldStop reads the control through a const pointer.
    monitor.cancel_this = const_cast<RecognitionControl*>(&control);
    const int status = api_->Recognize(&monitor);
    // The deadline is checked first, so a picture that was both stopped and late reports a
    // timeout.
    if (std::chrono::steady_clock::now() >= control.deadline) {
        api_->Clear();
        throw RecognitionTimedOut();
    }
    if (status != 0 || (control.stop != nullptr && control.stop->load())) {
        api_->Clear();
        throw std::runtime_error("Tesseract could not recognise the picture");
    }
    OcrResult result;
    const std::unique_ptr<tesseract::ResultIterator> line(api_->GetIterator());
    // Orientation is read from the first text line and applies to the whole result. An empty page
    // gives no lines and leaves direction at OcrResult's default.
    if (line && !line->Empty(tesseract::RIL_TEXTLINE)) {
        tesseract::Orientation orientation = tesseract::ORIENTATION_PAGE_UP;
        tesseract::WritingDirection writing = tesseract::WRITING_DIRECTION_LEFT_TO_RIGHT;
        tesseract::TextlineOrder order = tesseract::TEXTLINE_ORDER_TOP_TO_BOTTOM;
        float deskewAngle = 0;
        line->Orientation(&orientation, &writing, &order, &deskewAngle);
        result.direction = DirectionOf(orientation);
        do {
            const std::unique_ptr<char, TextDeleter> text(
                line->GetUTF8Text(tesseract::RIL_TEXTLINE));
            // In a do-while, continue jumps to the Next condition, so a line without text is
            // skipped rather than ending the loop.
            if (!text)
                continue;
            std::string words = TrimBlanks(text.get());
            if (!words.empty())
                result.lines.push_back(std::move(words));
        } while (line->Next(tesseract::RIL_TEXTLINE));
    }
    api_->Clear();
    return result;
}
