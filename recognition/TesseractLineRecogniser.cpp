#include "recognition/TesseractLineRecogniser.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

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

std::unique_ptr<tesseract::TessBaseAPI> LoadApi(const char* languages) {
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, languages, tesseract::OEM_LSTM_ONLY) != 0)
        throw std::runtime_error(std::string("Tesseract cannot load the languages ") + languages +
                                 " (are their packages tesseract-ocr-<language> installed?)");
    // The provider lays the picture out itself and hands the engine single blocks.
    api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    // Tesseract's diagnostics would otherwise go to stderr for every picture.
    api->SetVariable("debug_file", "/dev/null");
    return api;
}

bool IsCancelled(const RecognitionControl& control) {
    return control.cancel != nullptr && control.cancel->load();
}

// Tesseract asks this between words whether to give up.
bool ShouldStop(void* control, int /*words*/) {
    const auto* c = static_cast<const RecognitionControl*>(control);
    return (c->stop != nullptr && c->stop->load()) || IsCancelled(*c) ||
           std::chrono::steady_clock::now() >= c->deadline;
}

OcrReading ReadWith(tesseract::TessBaseAPI& api, const GrayImage& image,
                    const RecognitionControl& control) {
    api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
    // Pictures come from screens, which carry no resolution; Tesseract guesses one (and
    // says so on stderr) unless it is told.
    api.SetSourceResolution(control.resolution);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = ShouldStop;
    monitor.cancel_this = const_cast<RecognitionControl*>(&control);
    const int status = api.Recognize(&monitor);
    if (IsCancelled(control)) {
        api.Clear();
        throw RecognitionCancelled();
    }
    if (std::chrono::steady_clock::now() >= control.deadline) {
        api.Clear();
        throw RecognitionTimedOut();
    }
    if (status != 0 || (control.stop != nullptr && control.stop->load())) {
        api.Clear();
        throw std::runtime_error("Tesseract could not recognise the picture");
    }
    OcrReading reading;
    const std::unique_ptr<tesseract::ResultIterator> line(api.GetIterator());
    if (line && !line->Empty(tesseract::RIL_TEXTLINE)) {
        tesseract::Orientation orientation = tesseract::ORIENTATION_PAGE_UP;
        tesseract::WritingDirection writing = tesseract::WRITING_DIRECTION_LEFT_TO_RIGHT;
        tesseract::TextlineOrder order = tesseract::TEXTLINE_ORDER_TOP_TO_BOTTOM;
        float deskewAngle = 0;
        line->Orientation(&orientation, &writing, &order, &deskewAngle);
        reading.direction = DirectionOf(orientation);
        do {
            const std::unique_ptr<char, TextDeleter> text(
                line->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text)
                continue;
            std::string words = TrimBlanks(text.get());
            if (words.empty())
                continue;
            reading.lines.push_back(std::move(words));
            reading.confidences.push_back(line->Confidence(tesseract::RIL_TEXTLINE));
            int left = 0;
            int top = 0;
            int right = 0;
            int bottom = 0;
            line->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
            reading.boxes.push_back({left, top, right - left, bottom - top});
        } while (line->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return reading;
}

} // namespace

TesseractLineRecogniser::TesseractLineRecogniser(const char* languages)
    : api_(LoadApi(languages)) {}

TesseractLineRecogniser::~TesseractLineRecogniser() {
    api_->End();
}

OcrReading TesseractLineRecogniser::Read(const GrayImage& image,
                                         const RecognitionControl& control) {
    return ReadWith(*api_, image, control);
}
