#include "provider/ScreenRecogniser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "provider/CjkSpacing.h"
#include "provider/ImagePreparation.h"
#include "provider/Punctuation.h"
#include "provider/TextLayout.h"

namespace {

// A resolution the engine is told a picture has (screens show text at about 96 dpi).
constexpr int kScreenResolution = 96;

// A line read with the English model is good at a confidence of this or more.
constexpr float kLatinConfidence = 65.0F;
// A line of Chinese read with the Chinese model is trusted at this confidence or more.
constexpr float kTrustedChineseConfidence = 40.0F;

// One strip of a block, and what was read in it.
struct Piece {
    PixelRect area;
    bool latinLooking = false;
    double enlargement = 1.0;
    OcrReading reading;
};

bool Confident(const OcrReading& reading) {
    return !reading.lines.empty() &&
           *std::min_element(reading.confidences.begin(), reading.confidences.end()) >=
               kLatinConfidence;
}

float MeanConfidence(const OcrReading& reading) {
    float sum = 0;
    for (const float confidence : reading.confidences)
        sum += confidence;
    return reading.confidences.empty() ? 0.0F
                                       : sum / static_cast<float>(reading.confidences.size());
}

bool HoldsChinese(const std::string& line) {
    // Every CJK character is a UTF-8 sequence with a lead byte of 0xE3 or above; Latin
    // letters, accented or not, and general punctuation have lower ones.
    return std::any_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0xE3; });
}

bool HoldsChinese(const OcrReading& reading) {
    return std::any_of(reading.lines.begin(), reading.lines.end(),
                       [](const std::string& line) { return HoldsChinese(line); });
}

// Whether a line of the Chinese model is kept whatever the English model made of it: it
// holds Chinese characters, read with fair confidence. The English model reads Chinese
// as Latin junk, sometimes with a higher confidence than the Chinese model gives a line
// of Chinese beside Latin words.
bool TrustedChinese(const std::string& line, float confidence) {
    return confidence >= kTrustedChineseConfidence && HoldsChinese(line);
}

// Line by line the more confident of two readings when they found as many lines,
// otherwise the more confident reading as a whole. When `first` is the Chinese model's,
// its trusted Chinese lines stay.
OcrReading MoreConfident(OcrReading first, OcrReading second, bool firstIsChinese) {
    if (first.lines.size() != second.lines.size()) {
        const bool keepFirst = (firstIsChinese && HoldsChinese(first) &&
                                MeanConfidence(first) >= kTrustedChineseConfidence) ||
                               MeanConfidence(first) >= MeanConfidence(second);
        return keepFirst ? std::move(first) : std::move(second);
    }
    for (std::size_t i = 0; i < first.lines.size(); ++i) {
        if (firstIsChinese && TrustedChinese(first.lines[i], first.confidences[i]))
            continue;
        if (second.confidences[i] > first.confidences[i]) {
            first.lines[i] = std::move(second.lines[i]);
            first.confidences[i] = second.confidences[i];
        }
    }
    return first;
}

// Reads a strip with the model that suits it. Lines that look like Latin script are
// read with the English model, enlarged as their height asks and, when that leaves a
// line in doubt, as they are too (small marks such as quotes and underscores sometimes
// read better unenlarged). What is still in doubt, and everything else, is read with the
// Chinese model; when that finds no Chinese character, the English model reads it as
// well. Of several readings each line is taken from the most confident.
OcrReading ReadPiece(OcrEngine& engine, const GrayImage& image, const Piece& piece,
                     const RecognitionControl& control) {
    const GrayImage enlarged = CropEnlarged(image, piece.area, piece.enlargement);
    std::optional<OcrReading> latin;
    if (piece.latinLooking) {
        latin = engine.Read(OcrModel::Latin, enlarged, control);
        if (Confident(*latin))
            return std::move(*latin);
        if (piece.enlargement > 1.0) {
            RecognitionControl asItIs = control;
            asItIs.resolution = kScreenResolution;
            latin = MoreConfident(
                std::move(*latin),
                engine.Read(OcrModel::Latin, CropEnlarged(image, piece.area, 1.0), asItIs), false);
            if (Confident(*latin))
                return std::move(*latin);
        }
    }
    OcrReading chinese = engine.Read(OcrModel::Chinese, enlarged, control);
    if (!latin && !HoldsChinese(chinese))
        latin = engine.Read(OcrModel::Latin, enlarged, control);
    return latin ? MoreConfident(std::move(chinese), std::move(*latin), true) : chinese;
}

// The pieces still to be read, taken in turn by the threads that read them. The first
// failure stops the others.
class PieceQueue {
public:
    PieceQueue(const GrayImage& image, std::vector<Piece>& pieces,
               std::chrono::steady_clock::time_point deadline)
        : image_(image), pieces_(pieces) {
        control_.deadline = deadline;
        control_.stop = &stop_;
    }

    void ReadWith(OcrEngine& engine) {
        for (std::size_t i = next_++; i < pieces_.size() && !stop_; i = next_++) {
            Piece& piece = pieces_[i];
            try {
                if (std::chrono::steady_clock::now() >= control_.deadline)
                    throw RecognitionTimedOut();
                RecognitionControl control = control_;
                control.resolution =
                    static_cast<int>(std::lround(kScreenResolution * piece.enlargement));
                piece.reading = ReadPiece(engine, image_, piece, control);
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!failure_)
                    failure_ = std::current_exception();
                stop_ = true;
            }
        }
    }

    void RethrowFailure() {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    const GrayImage& image_;
    std::vector<Piece>& pieces_;
    RecognitionControl control_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::exception_ptr failure_;
};

std::vector<Piece> PiecesOf(const TextLayout& layout) {
    std::vector<Piece> pieces;
    for (const TextBlock& block : layout.blocks) {
        for (const TextStrip& strip : block.strips)
            pieces.push_back(
                {strip.area, strip.latinLooking, EnlargementFor(block.lineHeight), {}});
    }
    return pieces;
}

} // namespace

OcrResult ScreenRecogniser::Recognise(const GrayImage& original,
                                      std::chrono::milliseconds timeLimit) {
    std::vector<Piece> pieces;
    {
        OcrEnginePool::Lease first = engines_.Acquire();
        const auto deadline = std::chrono::steady_clock::now() + timeLimit;
        GrayImage image = original;
        if (HasDarkBackground(image))
            Invert(image);
        pieces = PiecesOf(AnalyseTextLayout(image));
        PieceQueue queue(image, pieces, deadline);
        // More engines when they are free; each helper reads until the queue is empty.
        std::vector<std::thread> helpers;
        const std::size_t wanted = std::min(pieces.size(), engines_.Capacity());
        for (std::size_t i = 1; i < wanted; ++i) {
            try {
                helpers.emplace_back([this, &queue] {
                    try {
                        if (std::optional<OcrEnginePool::Lease> lease = engines_.TryAcquire())
                            queue.ReadWith(lease->Engine());
                    } catch (...) {
                        // A helper that gets no engine leaves the work to the others.
                    }
                });
            } catch (const std::system_error&) {
                break; // no more threads to be had: the engines already held do the work
            }
        }
        queue.ReadWith(first.Engine());
        for (std::thread& helper : helpers)
            helper.join();
        queue.RethrowFailure();
    }

    OcrResult result;
    bool directionTaken = false;
    for (Piece& piece : pieces) {
        if (!directionTaken && !piece.reading.lines.empty()) {
            result.direction = piece.reading.direction;
            directionTaken = true;
        }
        for (const std::string& line : piece.reading.lines) {
            std::string words = RemoveBlanksBetweenCjk(NormalisePunctuation(line));
            if (!words.empty())
                result.lines.push_back(std::move(words));
        }
    }
    return result;
}
