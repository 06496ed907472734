#include "recognition/TextOrientation.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "recognition/ImagePreparation.h"
#include "recognition/TextLayout.h"

namespace {

// A resolution the engine is told a picture has (screens show text at about 96 dpi).
constexpr int kScreenResolution = 96;
// An upright probe read at this mean confidence or more needs no other turn read.
constexpr float kSurelyUpright = 80.0F;
// The best turn must read at least this well, and this much better than the next best.
constexpr float kLeastConfidence = 45.0F;
constexpr float kLeastLead = 8.0F;
// A probe holds about this many lines, and is at most this many line heights wide.
constexpr int kProbeLines = 2;
constexpr int kProbeWidthInLines = 24;
// A pixel darker than this is ink.
constexpr unsigned char kInk = 128;

std::size_t At(const GrayImage& image, int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
           static_cast<std::size_t>(x);
}

bool RowIsBlank(const GrayImage& image, const PixelRect& area, int y) {
    for (int x = area.x; x < area.Right(); ++x)
        if (image.pixels[At(image, x, y)] < kInk)
            return false;
    return true;
}

bool ColumnIsBlank(const GrayImage& image, const PixelRect& area, int x) {
    for (int y = area.y; y < area.Bottom(); ++y)
        if (image.pixels[At(image, x, y)] < kInk)
            return false;
    return true;
}

// The first line or two of a strip, no wider than kProbeWidthInLines line heights: cut at
// the first blank row (column) past that size, so that no glyph is cut in two where a
// blank one can be had.
PixelRect ProbeArea(const GrayImage& image, PixelRect area, int lineHeight) {
    const int wantedHeight = kProbeLines * lineHeight * 3 / 2;
    for (int y = area.y + wantedHeight; y < area.Bottom(); ++y) {
        if (RowIsBlank(image, area, y)) {
            area.height = y - area.y;
            break;
        }
    }
    const int wantedWidth = kProbeWidthInLines * lineHeight;
    for (int x = area.x + wantedWidth; x < area.Right(); ++x) {
        if (ColumnIsBlank(image, area, x)) {
            area.width = x - area.x;
            break;
        }
    }
    return area;
}

// The probe of a picture as it stands: the first strip of the block with the most lines
// (the larger block of two alike), enlarged as the recogniser would; nullopt without text.
std::optional<GrayImage> ProbeOf(const GrayImage& image) {
    const TextLayout layout = AnalyseTextLayout(image);
    const TextBlock* main = nullptr;
    for (const TextBlock& block : layout.blocks) {
        if (block.strips.empty() || block.lineHeight > kMaxLineHeight)
            continue;
        if (main == nullptr || block.lines > main->lines ||
            (block.lines == main->lines &&
             block.area.width * block.area.height > main->area.width * main->area.height))
            main = &block;
    }
    if (main == nullptr)
        return std::nullopt;
    const PixelRect area = ProbeArea(image, main->strips.front().area, main->lineHeight);
    return CropEnlarged(image, area, EnlargementFor(main->lineHeight));
}

float MeanConfidence(const OcrReading& reading) {
    float sum = 0;
    std::size_t characters = 0;
    // Weighted by length, so that a stray mark read surely does not outweigh a line.
    for (std::size_t i = 0; i < reading.lines.size(); ++i) {
        const std::size_t length = reading.lines[i].size();
        sum += reading.confidences[i] * static_cast<float>(length);
        characters += length;
    }
    return characters == 0 ? 0.0F : sum / static_cast<float>(characters);
}

class ProbeReader {
public:
    ProbeReader(OcrEngine& engine, const RecognitionControl& control)
        : engine_(engine), control_(control) {
        control_.resolution = kScreenResolution;
    }

    // The confidence of the probe read with the language's own model (its script model
    // when it has one: the alphabetic one reads most upside-down Latin as confidently
    // as a script model reads it upright).
    float Confidence(const GrayImage& probe) {
        return MeanConfidence(engine_.Recogniser(OcrModel::Chinese).Read(probe, control_));
    }

private:
    OcrEngine& engine_;
    RecognitionControl control_;
};

} // namespace

GrayImage Rotated(const GrayImage& image, int quarterTurns) {
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    if (quarterTurns == 0)
        return image;
    GrayImage out;
    const bool sideways = quarterTurns % 2 == 1;
    out.width = sideways ? image.height : image.width;
    out.height = sideways ? image.width : image.height;
    out.pixels.resize(image.pixels.size());
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            int toX = x;
            int toY = y;
            switch (quarterTurns) {
            case 1: // clockwise: the left column becomes the top row
                toX = image.height - 1 - y;
                toY = x;
                break;
            case 2:
                toX = image.width - 1 - x;
                toY = image.height - 1 - y;
                break;
            default: // counter-clockwise
                toX = y;
                toY = image.width - 1 - x;
                break;
            }
            out.pixels[At(out, toX, toY)] = image.pixels[At(image, x, y)];
        }
    }
    return out;
}

int FindTextDirection(const GrayImage& image, OcrEngine& engine,
                      const RecognitionControl& control) {
    const std::optional<GrayImage> upright = ProbeOf(image);
    if (!upright)
        return 0; // too little text to tell
    ProbeReader reader(engine, control);
    std::array<float, 4> confidence{};
    confidence[0] = reader.Confidence(*upright);
    if (confidence[0] >= kSurelyUpright)
        return 0;
    confidence[2] = reader.Confidence(Rotated(*upright, 2));
    // The sideways turns have a layout of their own: lines across what was a column.
    if (const std::optional<GrayImage> sideways = ProbeOf(Rotated(image, 1))) {
        confidence[1] = reader.Confidence(*sideways);
        confidence[3] = reader.Confidence(Rotated(*sideways, 2));
    }
    std::array<int, 4> order = {0, 1, 2, 3};
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return confidence[a] > confidence[b]; });
    const float best = confidence[order[0]];
    if (best < kLeastConfidence || best - confidence[order[1]] < kLeastLead)
        return kUnknownDirection;
    return order[0];
}
