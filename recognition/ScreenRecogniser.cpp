#include "recognition/ScreenRecogniser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "recognition/CjkSpacing.h"
#include "recognition/HanLineQueue.h"
#include "recognition/ImagePreparation.h"
#include "recognition/TextLayout.h"
#include "recognition/TextOrientation.h"

namespace {

// A resolution the engine is told a picture has (screens show text at about 96 dpi).
constexpr int kScreenResolution = 96;

// A line read with the English model is good at a confidence of this or more.
constexpr float kLatinConfidence = 65.0F;
// A line of Chinese read with the Chinese model is trusted at this confidence or more.
constexpr float kTrustedChineseConfidence = 40.0F;
// Read at screen size, a line is taken as it is at these confidences or more; a line
// below is read enlarged as well.
constexpr float kSureLatinConfidence = 85.0F;
constexpr float kSureChineseConfidence = 80.0F;
// At most this many doubtful lines of a strip are read again one by one; a strip with
// more is read again whole.
constexpr std::size_t kMaxLinesReadAgain = 2;
// A line read again is cut out with this many pixels around the box the engine found.
constexpr int kLineMargin = 3;

// One strip of a block, and what was read in it.
struct Piece {
    PixelRect area;
    bool latinLooking = false;
    double enlargement = 1.0;
    std::size_t block = 0;
    // The first strip of a block whose lines are enlarged: it is read at screen size
    // first, and how well that goes decides how the block's other strips are read.
    bool triesScreenSize = false;
    // A later strip of such a block, which waits for that decision.
    bool followsBlock = false;
    OcrReading reading;
};

bool AllAtLeast(const OcrReading& reading, float confidence) {
    return !reading.lines.empty() &&
           *std::min_element(reading.confidences.begin(), reading.confidences.end()) >= confidence;
}

bool AnyAtLeast(const OcrReading& reading, float confidence) {
    return std::any_of(reading.confidences.begin(), reading.confidences.end(),
                       [confidence](float c) { return c >= confidence; });
}

bool Confident(const OcrReading& reading) {
    return AllAtLeast(reading, kLatinConfidence);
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

// The reading of the part `area` of the picture, enlarged by `factor`, with its boxes in the
// picture's own pixels.
OcrReading InPicture(OcrReading reading, const PixelRect& area, double factor) {
    for (PixelRect& box : reading.boxes) {
        const int left = area.x + static_cast<int>(std::floor(box.x / factor));
        const int top = area.y + static_cast<int>(std::floor(box.y / factor));
        const int right = area.x + static_cast<int>(std::ceil(box.Right() / factor));
        const int bottom = area.y + static_cast<int>(std::ceil(box.Bottom() / factor));
        box = {left, top, right - left, bottom - top};
    }
    return reading;
}

void AppendLine(OcrReading& reading, const OcrReading& from, std::size_t line) {
    reading.lines.push_back(from.lines[line]);
    reading.confidences.push_back(from.confidences[line]);
    reading.boxes.push_back(from.boxes[line]);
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
            first.boxes[i] = second.boxes[i];
        }
    }
    return first;
}

// Reads one strip with the models and sizes that suit it. Small text reads best
// enlarged, but reading enlarged costs several times more than reading at screen size
// (on a full screen of text, many seconds), and much screen text (prose, interface
// sentences) reads as well at screen size. So the first strip of a block is read at
// screen size first and only what reads poorly there is enlarged; the block's other
// strips follow its lead: at screen size first when it read well there, enlarged at
// once when it did not (terminals, code and tables, whose reading at screen size would
// mostly be thrown away).
class StripReader {
public:
    // Told once, as soon as it is known, whether the strip read well at screen size.
    using Verdict = std::function<void(bool readWell)>;

    StripReader(OcrEngine& engine, const GrayImage& image, const Piece& piece,
                const RecognitionControl& control, Verdict verdict = {})
        : engine_(engine), image_(image), piece_(piece), control_(control),
          verdict_(std::move(verdict)) {}

    // Lines that look like Latin script are read with the English model. What is still
    // in doubt, and everything else, is read with the Chinese model; when that finds no
    // Chinese character, the English model reads it as well. Of several readings each
    // line is taken from the most confident.
    OcrReading Read(bool screenSizeFirst) {
        if (!engine_.Language().HasScriptModel())
            return ReadLatin(screenSizeFirst); // an alphabetic language: one model reads all
        std::optional<OcrReading> latin;
        if (piece_.latinLooking) {
            latin = ReadLatin(screenSizeFirst);
            if (Confident(*latin))
                return std::move(*latin);
        }
        OcrReading chinese = ReadChinese(screenSizeFirst);
        if (!latin && !HoldsChinese(chinese))
            latin = ReadLatin(screenSizeFirst);
        return latin ? MoreConfident(std::move(chinese), std::move(*latin), true) : chinese;
    }

private:
    bool Enlarges() const { return piece_.enlargement > 1.0; }

    void Judge(bool readWell) {
        if (verdict_)
            std::exchange(verdict_, nullptr)(readWell);
    }

    OcrReading AtScreenSize(OcrModel model) {
        RecognitionControl control = control_;
        control.resolution = kScreenResolution;
        return InPicture(
            engine_.Recogniser(model).Read(CropEnlarged(image_, piece_.area, 1.0), control),
            piece_.area, 1.0);
    }

    // `area` lies within the strip.
    OcrReading Enlarged(OcrModel model, const PixelRect& area) {
        RecognitionControl control = control_;
        control.resolution = static_cast<int>(std::lround(kScreenResolution * piece_.enlargement));
        return InPicture(
            engine_.Recogniser(model).Read(CropEnlarged(image_, area, piece_.enlargement), control),
            area, piece_.enlargement);
    }

    // At screen size first, a reading whose every line is sure is taken as it is, and
    // one where nothing reads as Latin script is left to the Chinese model; otherwise
    // the strip is read enlarged. Small marks such as quotes and underscores sometimes
    // read better unenlarged, so a doubtful enlarged reading is held against the one at
    // screen size.
    OcrReading ReadLatin(bool atScreenSizeFirst) {
        if (!Enlarges())
            return AtScreenSize(OcrModel::Latin);
        std::optional<OcrReading> asItIs;
        if (atScreenSizeFirst) {
            asItIs = AtScreenSize(OcrModel::Latin);
            if (AllAtLeast(*asItIs, kSureLatinConfidence)) {
                Judge(true);
                return std::move(*asItIs);
            }
            if (!AnyAtLeast(*asItIs, kLatinConfidence))
                return std::move(*asItIs);
            Judge(false);
        }
        OcrReading enlarged = Enlarged(OcrModel::Latin, piece_.area);
        if (Confident(enlarged))
            return enlarged;
        if (!asItIs)
            asItIs = AtScreenSize(OcrModel::Latin);
        return MoreConfident(std::move(enlarged), std::move(*asItIs), false);
    }

    // At screen size first, a few doubtful lines are read again enlarged one by one;
    // a strip with more of them (or where nothing was found) is read enlarged whole.
    OcrReading ReadChinese(bool atScreenSizeFirst) {
        if (!Enlarges())
            return AtScreenSize(OcrModel::Chinese);
        if (!atScreenSizeFirst)
            return Enlarged(OcrModel::Chinese, piece_.area);
        OcrReading reading = AtScreenSize(OcrModel::Chinese);
        std::vector<std::size_t> doubtful;
        for (std::size_t i = 0; i < reading.lines.size(); ++i) {
            if (reading.confidences[i] < kSureChineseConfidence)
                doubtful.push_back(i);
        }
        const bool readWell = !reading.lines.empty() && doubtful.size() <= kMaxLinesReadAgain;
        Judge(readWell);
        if (!readWell)
            return Enlarged(OcrModel::Chinese, piece_.area);
        return ReadLinesAgain(OcrModel::Chinese, reading, doubtful);
    }

    // The reading with each of the `doubtful` lines (in increasing order) replaced by
    // what the model reads in it enlarged, when that is more confident.
    OcrReading ReadLinesAgain(OcrModel model, const OcrReading& reading,
                              const std::vector<std::size_t>& doubtful) {
        OcrReading result;
        result.direction = reading.direction;
        auto next = doubtful.begin();
        for (std::size_t i = 0; i < reading.lines.size(); ++i) {
            if (next == doubtful.end() || *next != i) {
                AppendLine(result, reading, i);
                continue;
            }
            ++next;
            const OcrReading again = Enlarged(model, LineArea(reading.boxes[i]));
            if (again.lines.empty() || MeanConfidence(again) <= reading.confidences[i]) {
                AppendLine(result, reading, i);
                continue;
            }
            for (std::size_t k = 0; k < again.lines.size(); ++k)
                AppendLine(result, again, k);
        }
        return result;
    }

    // A line's box, with a margin, within the strip.
    PixelRect LineArea(const PixelRect& box) const {
        const int left = std::max(piece_.area.x, box.x - kLineMargin);
        const int top = std::max(piece_.area.y, box.y - kLineMargin);
        const int right = std::min(piece_.area.Right(), box.Right() + kLineMargin);
        const int bottom = std::min(piece_.area.Bottom(), box.Bottom() + kLineMargin);
        return {left, top, std::max(1, right - left), std::max(1, bottom - top)};
    }

    OcrEngine& engine_;
    const GrayImage& image_;
    const Piece& piece_;
    const RecognitionControl& control_;
    Verdict verdict_;
};

// The pieces still to be read, taken in turn by the threads that read them: first the
// strips that try screen size for their blocks, then those that need no decision, then
// those that wait for their block's. The first failure stops the others.
class PieceQueue {
public:
    PieceQueue(const GrayImage& image, std::vector<Piece>& pieces, std::size_t blocks,
               std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel)
        : image_(image), pieces_(pieces), blockReadWell_(blocks) {
        control_.deadline = deadline;
        control_.stop = &stop_;
        control_.cancel = cancel;
        order_.resize(pieces_.size());
        std::iota(order_.begin(), order_.end(), 0);
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return Turn(pieces_[a]) < Turn(pieces_[b]);
        });
    }

    void ReadWith(OcrEngine& engine) {
        for (std::size_t next = next_++; next < order_.size() && !stop_; next = next_++) {
            Piece& piece = pieces_[order_[next]];
            try {
                if (control_.cancel != nullptr && control_.cancel->load())
                    throw RecognitionCancelled();
                if (std::chrono::steady_clock::now() >= control_.deadline)
                    throw RecognitionTimedOut();
                const std::optional<bool> screenSizeFirst = ScreenSizeFirst(piece);
                if (!screenSizeFirst)
                    return; // stopped while waiting
                StripReader::Verdict verdict;
                if (piece.triesScreenSize)
                    verdict = [this, &piece](bool readWell) {
                        Decide(piece.block, readWell);
                    };
                piece.reading =
                    StripReader(engine, image_, piece, control_, verdict).Read(*screenSizeFirst);
                // The strip has judged by now; this only makes sure that its block's other
                // strips are never left waiting.
                if (piece.triesScreenSize)
                    Decide(piece.block, false);
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!failure_)
                    failure_ = std::current_exception();
                stop_ = true;
                decided_.notify_all();
            }
        }
    }

    void RethrowFailure() {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    static int Turn(const Piece& piece) {
        return piece.triesScreenSize ? 0 : piece.followsBlock ? 2 : 1;
    }

    // Whether the piece is read at screen size first, once its block has decided;
    // nullopt when the recognition stopped meanwhile.
    std::optional<bool> ScreenSizeFirst(const Piece& piece) {
        if (!piece.followsBlock)
            return true;
        std::unique_lock lock(mutex_);
        // The strip that decides came earlier in the queue and is being read.
        decided_.wait(lock, [&] { return stop_ || blockReadWell_[piece.block].has_value(); });
        if (stop_)
            return std::nullopt;
        return *blockReadWell_[piece.block];
    }

    // The first decision for a block stands.
    void Decide(std::size_t block, bool readWell) {
        const std::lock_guard lock(mutex_);
        if (!blockReadWell_[block]) {
            blockReadWell_[block] = readWell;
            decided_.notify_all();
        }
    }

    const GrayImage& image_;
    std::vector<Piece>& pieces_;
    std::vector<std::size_t> order_; // indices into pieces_, in the order they are read
    RecognitionControl control_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable decided_;
    std::vector<std::optional<bool>> blockReadWell_;
    std::exception_ptr failure_;
};

// Reads `queue` with the engine held and with as many more of the pool as are free (at
// most `work` in all): each helper reads until the queue is empty.
template <typename Queue>
void ReadOnFreeEngines(OcrEnginePool& engines, OcrEngine& held, Queue& queue, std::size_t work) {
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(work, engines.Capacity());
    for (std::size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back([&engines, &held, &queue] {
                try {
                    if (std::optional<OcrEnginePool::Lease> lease =
                            engines.TryAcquire(held.Language()))
                        queue.ReadWith(lease->Engine());
                } catch (...) {
                    // A helper that gets no engine leaves the work to the others.
                }
            });
        } catch (const std::system_error&) {
            break; // no more threads to be had: the engines already held do the work
        }
    }
    queue.ReadWith(held);
    for (std::thread& helper : helpers)
        helper.join();
    queue.RethrowFailure();
}

std::vector<Piece> PiecesOf(const TextLayout& layout) {
    std::vector<Piece> pieces;
    for (std::size_t b = 0; b < layout.blocks.size(); ++b) {
        const TextBlock& block = layout.blocks[b];
        const double enlargement = EnlargementFor(block.lineHeight);
        bool tried = false;
        for (const TextStrip& strip : block.strips) {
            const bool enlarged = enlargement > 1.0;
            pieces.push_back({strip.area,
                              strip.latinLooking,
                              enlargement,
                              b,
                              enlarged && !tried,
                              enlarged && tried,
                              {}});
            tried = true;
        }
    }
    return pieces;
}

} // namespace

OcrResult ScreenRecogniser::Recognise(const GrayImage& original,
                                      std::chrono::milliseconds timeLimit,
                                      const std::atomic<bool>* cancel) {
    std::vector<Piece> pieces;
    std::optional<int> detected;
    {
        OcrEnginePool::Lease first = engines_.Acquire(language_);
        const auto deadline = std::chrono::steady_clock::now() + timeLimit;
        GrayImage image = original;
        if (HasDarkBackground(image))
            Invert(image);
        if (detectDirection_) {
            RecognitionControl control;
            control.deadline = deadline;
            control.cancel = cancel;
            detected = FindTextDirection(image, engines_, first.Engine(), control);
            if (*detected > 0)
                image = Rotated(image, *detected);
        }
        const TextLayout layout = AnalyseTextLayout(image);
        pieces = PiecesOf(layout);
        PieceQueue queue(image, pieces, layout.blocks.size(), deadline, cancel);
        ReadOnFreeEngines(engines_, first.Engine(), queue, pieces.size());
        if (first.Engine().HanLines() != nullptr) {
            if (cancel != nullptr && cancel->load())
                throw RecognitionCancelled();
            std::vector<OcrReading*> readings;
            for (Piece& piece : pieces)
                readings.push_back(&piece.reading);
            HanLineQueue hanLines(image, readings, deadline, cancel);
            ReadOnFreeEngines(engines_, first.Engine(), hanLines, hanLines.Size());
            // A cancelled re-reading ends early; nobody wants the text.
            if (cancel != nullptr && cancel->load())
                throw RecognitionCancelled();
        }
    }

    OcrResult result;
    bool directionTaken = detected.has_value();
    result.direction = detected.value_or(0);
    for (Piece& piece : pieces) {
        if (!directionTaken && !piece.reading.lines.empty()) {
            result.direction = piece.reading.direction;
            directionTaken = true;
        }
        for (const std::string& line : piece.reading.lines) {
            std::string words = WriteLineAs(language_, line);
            if (!words.empty())
                result.lines.push_back(std::move(words));
        }
    }
    return result;
}
