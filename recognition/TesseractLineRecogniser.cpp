/*
 * Wraps one Tesseract API, loaded once for the given languages in single-block mode, and reads one
 * picture per call. Each call sets the picture and its resolution, runs recognition under a
 * monitor that polls the stop flag, the cancel flag and the deadline, and turns an early stop into
 * an exception. It then walks the result iterator line by line, or character by character when
 * glyphs are wanted, and clears the API. Read keeps only each line's text, confidence and box;
 * ReadGlyphs also keeps every character with its box, its word's confidence and whether a blank
 * precedes it.
 */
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
    // Tesseract allocates the strings from GetUTF8Text with new[], so they must be freed with
    // delete[].
    void operator()(char* text) const { delete[] text; }
};

// Text made only of blanks becomes empty. Otherwise the line text loses its surrounding blanks,
// including the newline that Tesseract's line text ends with.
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
    // An orientation outside the four cases is treated as upright.
    return 0;
}

std::unique_ptr<tesseract::TessBaseAPI> LoadApi(const char* languages) {
    // A null data path makes Tesseract use its default tessdata location. OEM_LSTM_ONLY uses only
    // the LSTM recogniser.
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
    // cancel_this points at the RecognitionControl of the current call (see ReadWith). Returning
    // true makes Tesseract stop recognising.
    const auto* c = static_cast<const RecognitionControl*>(control);
    return (c->stop != nullptr && c->stop->load()) || IsCancelled(*c) ||
           std::chrono::steady_clock::now() >= c->deadline;
}

// The text of `level` at the iterator, trimmed.
std::string TextAt(const tesseract::ResultIterator& at, tesseract::PageIteratorLevel level) {
    // The unique_ptr frees Tesseract's string even when trimming throws; a null string gives an
    // empty text.
    const std::unique_ptr<char, TextDeleter> text(at.GetUTF8Text(level));
    return text ? TrimBlanks(text.get()) : std::string();
}

PixelRect BoxAt(const tesseract::ResultIterator& at, tesseract::PageIteratorLevel level) {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    at.BoundingBox(level, &left, &top, &right, &bottom);
    // Tesseract reports corners; they become a left/top origin with a width and a height.
    return {left, top, right - left, bottom - top};
}

// Which of the line's characters have a blank before them, as its text tells.
void MarkBlanks(GlyphLine& line) {
    // Moves a cursor through the line text. Blanks met before a glyph set its flag, and a glyph
    // whose text is found at the cursor moves the cursor past it. Example: for text "ab cd", glyph
    // "c" meets the blank at offset 2, so it gets blankBefore = true and the cursor moves to 4.
    std::size_t at = 0;
    for (ReadGlyph& glyph : line.glyphs) {
        while (at < line.text.size() && line.text[at] == ' ') {
            glyph.blankBefore = true;
            ++at;
        }
        if (line.text.compare(at, glyph.text.size(), glyph.text) == 0)
            at += glyph.text.size();
    }
    if (!line.glyphs.empty())
        line.glyphs.front().blankBefore = false;
}

// The lines the engine found, after Recognize; their characters when `withGlyphs`.
GlyphReading CollectLines(tesseract::TessBaseAPI& api, bool withGlyphs) {
    GlyphReading reading;
    const std::unique_ptr<tesseract::ResultIterator> at(api.GetIterator());
    // With no result, or no line, the reading is empty and its direction stays at its default.
    if (!at || at->Empty(tesseract::RIL_TEXTLINE))
        return reading;
    tesseract::Orientation orientation = tesseract::ORIENTATION_PAGE_UP;
    tesseract::WritingDirection writing = tesseract::WRITING_DIRECTION_LEFT_TO_RIGHT;
    tesseract::TextlineOrder order = tesseract::TEXTLINE_ORDER_TOP_TO_BOTTOM;
    float deskewAngle = 0;
    // The orientation is asked once, at the first line, and all lines share that one direction.
    at->Orientation(&orientation, &writing, &order, &deskewAngle);
    reading.direction = DirectionOf(orientation);
    const tesseract::PageIteratorLevel step =
        withGlyphs ? tesseract::RIL_SYMBOL : tesseract::RIL_TEXTLINE;
    bool lineTaken = false;
    float wordConfidence = 0;
    do {
        if (at->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            std::string text = TextAt(*at, tesseract::RIL_TEXTLINE);
            // A line with empty text is skipped together with its characters, so glyphs always go
            // into the line pushed last.
            lineTaken = !text.empty();
            if (lineTaken)
                reading.lines.push_back({std::move(text),
                                         at->Confidence(tesseract::RIL_TEXTLINE),
                                         BoxAt(*at, tesseract::RIL_TEXTLINE),
                                         {}});
        }
        if (withGlyphs && at->IsAtBeginningOf(tesseract::RIL_WORD))
            wordConfidence = at->Confidence(tesseract::RIL_WORD);
        if (withGlyphs && lineTaken) {
            std::string glyph = TextAt(*at, tesseract::RIL_SYMBOL);
            if (!glyph.empty())
                reading.lines.back().glyphs.push_back(
                    {std::move(glyph), BoxAt(*at, tesseract::RIL_SYMBOL), wordConfidence, false});
        }
    } while (at->Next(step));
    for (GlyphLine& line : reading.lines)
        MarkBlanks(line);
    return reading;
}

GlyphReading ReadWith(tesseract::TessBaseAPI& api, const GrayImage& image,
                      const RecognitionControl& control, bool withGlyphs) {
    // The picture is 8-bit gray, one byte per pixel, with rows image.width bytes apart.
    api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
    // Pictures come from screens, which carry no resolution; Tesseract guesses one (and
    // says so on stderr) unless it is told.
    api.SetSourceResolution(control.resolution);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = ShouldStop;
    // cancel_this is a void pointer, which forces the const_cast; ShouldStop only reads through
    // it.
    monitor.cancel_this = const_cast<RecognitionControl*>(&control);
    const int status = api.Recognize(&monitor);
    // Cancellation is checked first, then the deadline, so a run that was both cancelled and late
    // is reported as cancelled. A stop flag set elsewhere, or a failed Recognize, becomes a
    // runtime_error. Every exit clears the API so that it keeps no picture.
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
    GlyphReading reading = CollectLines(api, withGlyphs);
    api.Clear();
    return reading;
}

} // namespace

// Throws std::runtime_error when the languages cannot be loaded.
TesseractLineRecogniser::TesseractLineRecogniser(const char* languages)
    : api_(LoadApi(languages)) {}

TesseractLineRecogniser::~TesseractLineRecogniser() {
    // End releases Tesseract's data before the API object itself is destroyed.
    api_->End();
}

OcrReading TesseractLineRecogniser::Read(const GrayImage& image,
                                         const RecognitionControl& control) {
    // Steps by line only, so no per-character results are gathered.
    const GlyphReading read = ReadWith(*api_, image, control, false);
    OcrReading reading;
    reading.direction = read.direction;
    for (const GlyphLine& line : read.lines) {
        reading.lines.push_back(line.text);
        reading.confidences.push_back(line.confidence);
        reading.boxes.push_back(line.box);
    }
    return reading;
}

GlyphReading TesseractLineRecogniser::ReadGlyphs(const GrayImage& image,
                                                 const RecognitionControl& control) {
    return ReadWith(*api_, image, control, true);
}
