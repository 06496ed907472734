/*
 * Chooses the Tesseract lines holding Han characters that a PP-OCR line model reads again, and
 * hands them to reading threads. The constructor drops boxes that are too tall or empty, orders
 * the rest least confident first, and keeps them while their model widths fit within
 * kMaxModelColumns. Each thread calls ReadWith with its own engine, takes lines through the atomic
 * counter next_, and writes its results back into the readings. The first exception stops all
 * threads, and RethrowFailure raises it.
 */
#include "recognition/HanLineQueue.h"

#include <algorithm>
#include <cmath>

#include "base/TextCodec.h"
#include "recognition/ImagePreparation.h"
#include "recognition/PpOcrModel.h"
#include "recognition/TesseractMerge.h"

namespace {

// Around Tesseract's box, which hugs the ink, the model wants some background: this share
// of the line's height on each side (the text lines it was trained on were cut so).
constexpr double kMarginShare = 0.25;
// Keeps some margin around low boxes: a box 4 pixels high would get lround(1) = 1, so it gets 2.
constexpr int kMinMargin = 2;
// A box more than this many times as high as the median line holds more than one line.
constexpr double kMaxHeightOverMedian = 1.8;

bool IsHan(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x323AF);
}

// Widens the box on each side by a quarter of its height, clipped to the picture: a box 40 pixels
// high at x = 5 gets a margin of 10 and starts at 0.
PixelRect WithMargin(const PixelRect& box, const GrayImage& image) {
    const int margin =
        std::max(kMinMargin, static_cast<int>(std::lround(box.height * kMarginShare)));
    const int left = std::max(0, box.x - margin);
    const int top = std::max(0, box.y - margin);
    const int right = std::min(image.width, box.Right() + margin);
    const int bottom = std::min(image.height, box.Bottom() + margin);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// How wide the model's input for a line is: what its time grows with.
std::size_t ModelColumns(const PixelRect& area) {
    // Scales the width as if the area were kInputHeight high, then clamps it to the model's
    // widths; max(1, ...) avoids dividing by zero.
    const long width = std::lround(static_cast<double>(area.width) * PpOcrModel::kInputHeight /
                                   std::max(1, area.height));
    return static_cast<std::size_t>(
        std::clamp<long>(width, PpOcrModel::kMinInputWidth, PpOcrModel::kMaxInputWidth));
}

} // namespace

bool HoldsHan(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = DecodeUtf8Char(text.substr(pos));
        if (!decoded) {
            ++pos;
            continue;
        }
        if (IsHan(decoded->codePoint))
            return true;
        pos += decoded->length;
    }
    return false;
}

HanLineQueue::HanLineQueue(const GrayImage& image, const std::vector<OcrReading*>& readings,
                           std::chrono::steady_clock::time_point deadline)
    : image_(image) {
    control_.deadline = deadline;
    control_.stop = &stop_;
    std::vector<int> heights;
    for (OcrReading* reading : readings) {
        for (std::size_t i = 0; i < reading->lines.size(); ++i) {
            if (HoldsHan(reading->lines[i])) {
                lines_.push_back({reading, i, reading->boxes[i]});
                heights.push_back(reading->boxes[i].height);
            }
        }
    }
    if (lines_.empty())
        return;
    // Takes the median of the heights before any margin is added; for an even count this is the
    // upper of the two middle values.
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const double median = heights[heights.size() / 2];
    std::erase_if(lines_, [&](const Line& line) {
        return line.area.height > kMaxHeightOverMedian * median || line.area.width <= 0 ||
               line.area.height <= 0;
    });
    // A stable sort keeps the reading order among lines of equal confidence.
    std::stable_sort(lines_.begin(), lines_.end(), [](const Line& a, const Line& b) {
        return a.reading->confidences[a.index] < b.reading->confidences[b.index];
    });
    std::size_t columns = 0;
    // Adds the margin and charges each line's model width in turn. A line that does not fit is
    // dropped, but later, narrower lines may still fit.
    std::erase_if(lines_, [&](Line& line) {
        line.area = WithMargin(line.area, image_);
        const std::size_t cost = ModelColumns(line.area);
        if (columns + cost > kMaxModelColumns)
            return true;
        columns += cost;
        return false;
    });
}

void HanLineQueue::ReadWith(OcrEngine& engine) {
    LineRecogniser* recogniser = engine.HanLines();
    if (recogniser == nullptr)
        return;
    // The fetch on the atomic next_ gives each index to one thread only. stop_ is checked before
    // each line, so a line already being read still finishes.
    for (std::size_t next = next_++; next < lines_.size() && !stop_; next = next_++) {
        const Line& line = lines_[next];
        try {
            const OcrReading again =
                recogniser->Read(CropEnlarged(image_, line.area, 1.0), control_);
            // Nothing read (a line of marks, say) keeps what Tesseract read.
            if (again.lines.empty())
                continue;
            std::string& text = line.reading->lines[line.index];
            text = MergeWithTesseract(again.lines.front(), text);
            line.reading->confidences[line.index] = again.confidences.front();
        } catch (...) {
            // Keeps only the first exception; setting stop_ makes every thread leave its loop at
            // its next check.
            const std::lock_guard lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            stop_ = true;
        }
    }
}

void HanLineQueue::RethrowFailure() {
    if (failure_)
        std::rethrow_exception(failure_);
}
