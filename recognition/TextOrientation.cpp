#include "recognition/TextOrientation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "recognition/ImagePreparation.h"
#include "recognition/TextLayout.h"

namespace {

// A resolution the engine is told a picture has (screens show text at about 96 dpi).
constexpr int kScreenResolution = 96;
// A probe read at this score or more, and clearly better than upside down, is upright.
constexpr float kSurelyUpright = 80.0F;
// Text upside down has not been seen to read at this score: a probe that reads so needs no
// other read (most upright screen text does).
constexpr float kBeyondDoubt = 92.0F;
// The best turn must read at least this well, and this much better than the next best.
constexpr float kLeastConfidence = 45.0F;
constexpr float kLeastLead = 8.0F;
// A probe is one line at most this many line heights wide.
constexpr int kProbeWidthInLines = 12;
// A probe reading of fewer characters counts for less (see Score).
constexpr std::size_t kFullReading = 8;
// A probe at least this many times as wide as high is a line of text; a probe of another
// shape is not read.
constexpr int kLineShape = 2;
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

// The widest line of a strip (a paragraph's last line may hold one word, and turned upside
// down it comes first), from its first ink and no wider than kProbeWidthInLines line
// heights: cut at the first blank column past that width, so that no glyph is cut in two
// where a blank one can be had.
PixelRect ProbeArea(const GrayImage& image, const PixelRect& strip, int lineHeight) {
    PixelRect widest{};
    int widestInk = 0;
    for (int y = strip.y; y < strip.Bottom();) {
        if (RowIsBlank(image, strip, y)) {
            ++y;
            continue;
        }
        const int top = y;
        while (y < strip.Bottom() && !RowIsBlank(image, strip, y))
            ++y;
        PixelRect line{strip.x, top, strip.width, y - top};
        while (line.width > 1 && ColumnIsBlank(image, line, line.x)) {
            ++line.x;
            --line.width;
        }
        while (line.width > 1 && ColumnIsBlank(image, line, line.Right() - 1))
            --line.width;
        if (line.width > widestInk) {
            widestInk = line.width;
            widest = line;
        }
    }
    if (widestInk == 0)
        return strip;
    // A little of the blank around the line, as the engine reads best.
    const int margin = std::max(2, lineHeight / 4);
    const int top = std::max(strip.y, widest.y - margin);
    const int bottom = std::min(strip.Bottom(), widest.Bottom() + margin);
    const int left = std::max(strip.x, widest.x - margin);
    const int wantedWidth = kProbeWidthInLines * lineHeight;
    int right = std::min(widest.Right(), left + wantedWidth + lineHeight);
    for (int x = left + wantedWidth; x < right; ++x) {
        if (ColumnIsBlank(image, {left, top, 1, bottom - top}, x)) {
            right = x;
            break;
        }
    }
    return {left, top, std::max(1, right - left), bottom - top};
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

std::size_t CharactersIn(const std::string& line) {
    // Code points but blanks: UTF-8 lead bytes.
    return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != ' ';
    }));
}

// The mean confidence of the lines weighted by their length, scaled down for a reading
// of fewer than kFullReading characters: a few stray marks read surely out of text
// turned the wrong way must not outweigh a line read right.
float Score(const OcrReading& reading) {
    float sum = 0;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < reading.lines.size(); ++i) {
        const std::size_t length = CharactersIn(reading.lines[i]);
        sum += reading.confidences[i] * static_cast<float>(length);
        characters += length;
    }
    if (characters == 0)
        return 0.0F;
    const float coverage =
        std::min(1.0F, static_cast<float>(characters) / static_cast<float>(kFullReading));
    return coverage * sum / static_cast<float>(characters);
}

// The score of a probe read with the language's own model (its script model when it has
// one: the alphabetic one reads most upside-down Latin as confidently as a script model
// reads it upright), alone.
float ProbeScore(OcrEngine& engine, const GrayImage& probe, const RecognitionControl& control) {
    return Score(engine.ScriptModelAlone().Read(probe, control));
}

// Stops a reader thread and waits for it, when its read is not waited for.
struct StopAndJoin {
    std::thread& thread;
    std::atomic<bool>& stop;
    ~StopAndJoin() {
        if (thread.joinable()) {
            stop = true;
            thread.join();
        }
    }
};

class ProbeReader {
public:
    ProbeReader(OcrEnginePool& engines, OcrEngine& engine, const RecognitionControl& control)
        : engines_(engines), engine_(engine), control_(control) {
        control_.resolution = kScreenResolution;
    }

    // The scores of the probe as it stands and upside down; the second is not wanted
    // (nullopt) when the first is beyond doubt. When another engine of the language is free,
    // it reads the probe upside down meanwhile, and the read that is beyond doubt first
    // stops the other (a probe read upside down is 0): a turned picture then costs the time
    // of one read, as an upright one does.
    std::pair<float, std::optional<float>> BothWays(const GrayImage& probe) {
        const GrayImage upsideDown = Rotated(probe, 2);
        std::optional<OcrEnginePool::Lease> helper = engines_.TryAcquire(engine_.Language());
        std::atomic<bool> stopHelper{false};
        std::atomic<bool> stopThis{false};
        RecognitionControl helperControl = control_;
        helperControl.stop = &stopHelper;
        RecognitionControl thisControl = control_;
        thisControl.stop = &stopThis;
        std::optional<float> turned;
        std::exception_ptr failure;
        std::thread reader;
        if (helper) {
            try {
                reader = std::thread([&] {
                    try {
                        turned = ProbeScore(helper->Engine(), upsideDown, helperControl);
                        if (*turned >= kBeyondDoubt)
                            stopThis = true;
                    } catch (...) {
                        failure = std::current_exception();
                    }
                });
            } catch (const std::system_error&) {
                // No thread to be had: one engine reads both ways.
            }
        }
        const StopAndJoin join{reader, stopHelper};
        float asItStands = 0;
        try {
            asItStands = ProbeScore(engine_, probe, thisControl);
        } catch (const std::exception&) {
            if (!stopThis)
                throw;
        }
        if (asItStands >= kBeyondDoubt)
            return {asItStands, std::nullopt};
        if (!reader.joinable())
            return {asItStands, ProbeScore(engine_, upsideDown, control_)};
        reader.join();
        if (failure)
            std::rethrow_exception(failure);
        return {asItStands, turned};
    }

private:
    OcrEnginePool& engines_;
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

int FindTextDirection(const GrayImage& image, OcrEnginePool& engines, OcrEngine& engine,
                      const RecognitionControl& control) {
    // The probes of the two axes: as the picture stands (for 0 and 2) and turned a
    // quarter clockwise (for 1 and 3). The second is laid out only when needed.
    std::array<std::optional<GrayImage>, 2> probes;
    std::array<bool, 2> laidOut{};
    const auto probeOf = [&](int axis) -> const std::optional<GrayImage>& {
        if (!laidOut[axis]) {
            probes[axis] = ProbeOf(axis == 0 ? image : Rotated(image, 1));
            laidOut[axis] = true;
        }
        return probes[axis];
    };
    // Lines of text are wider than high: a probe that is not comes from a layout across
    // turned lines, and the other axis is tried first.
    const std::optional<GrayImage>& asItStands = probeOf(0);
    const bool uprightFirst = asItStands && asItStands->width >= asItStands->height;
    const std::array<int, 2> order =
        uprightFirst ? std::array<int, 2>{0, 1} : std::array<int, 2>{1, 0};

    // Upside down, many Latin letters read as others (a as e, b as q, n as u) with fair
    // confidence: a turn is taken at once only when it reads surely and clearly better
    // than its opposite.
    ProbeReader reader(engines, engine, control);
    std::array<float, 4> confidence{};
    bool anyText = false;
    for (const int axis : {order[0], order[1]}) {
        const std::optional<GrayImage>& probe = probeOf(axis);
        // A probe that is no line comes from a layout across turned lines (or from a word
        // or two): reading it would cost much and tell little.
        if (!probe || probe->width < kLineShape * probe->height)
            continue;
        anyText = true;
        const auto [asItStands, upsideDown] = reader.BothWays(*probe);
        if (!upsideDown)
            return axis; // beyond doubt
        confidence[axis] = asItStands;
        confidence[axis + 2] = *upsideDown;
        const int better = confidence[axis] >= confidence[axis + 2] ? axis : axis + 2;
        const int worse = better == axis ? axis + 2 : axis;
        if (confidence[better] >= kSurelyUpright &&
            confidence[better] - confidence[worse] >= kLeastLead)
            return better;
    }
    if (!anyText)
        return 0; // too little text to tell, or no line either way
    std::array<int, 4> ranked = {0, 1, 2, 3};
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](int a, int b) { return confidence[a] > confidence[b]; });
    const float best = confidence[ranked[0]];
    if (best < kLeastConfidence || best - confidence[ranked[1]] < kLeastLead)
        return kUnknownDirection;
    return ranked[0];
}
