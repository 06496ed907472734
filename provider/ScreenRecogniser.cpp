#include "provider/ScreenRecogniser.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "provider/CjkSpacing.h"
#include "provider/ImagePreparation.h"
#include "provider/Punctuation.h"
#include "provider/TextLayout.h"

namespace {

// A resolution the engine is told a picture has (screens show text at about 96 dpi).
constexpr int kScreenResolution = 96;

// One strip of a block, and what was read in it.
struct Piece {
    PixelRect area;
    double enlargement = 1.0;
    OcrResult result;
};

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
                const GrayImage picture = CropEnlarged(image_, piece.area, piece.enlargement);
                RecognitionControl control = control_;
                control.resolution =
                    static_cast<int>(std::lround(kScreenResolution * piece.enlargement));
                piece.result = engine.Recognise(picture, control);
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
        for (const PixelRect& strip : block.strips)
            pieces.push_back({strip, EnlargementFor(block.lineHeight), {}});
    }
    return pieces;
}

} // namespace

OcrResult ScreenRecogniser::Recognise(const GrayImage& original,
                                      std::chrono::milliseconds timeLimit) {
    OcrEnginePool::Lease first = engines_.Acquire();
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    GrayImage image = original;
    if (HasDarkBackground(image))
        Invert(image);
    std::vector<Piece> pieces = PiecesOf(AnalyseTextLayout(image));
    PieceQueue queue(image, pieces, deadline);
    {
        // More engines when they are free; each helper reads until the queue is empty.
        std::vector<std::thread> helpers;
        const std::size_t wanted = std::min(pieces.size(), engines_.Capacity());
        for (std::size_t i = 1; i < wanted; ++i) {
            helpers.emplace_back([this, &queue] {
                try {
                    if (std::optional<OcrEnginePool::Lease> lease = engines_.TryAcquire())
                        queue.ReadWith(lease->Engine());
                } catch (...) {
                    // An engine that cannot be made leaves the work to the others.
                }
            });
        }
        queue.ReadWith(first.Engine());
        for (std::thread& helper : helpers)
            helper.join();
    }
    {
        const OcrEnginePool::Lease done = std::move(first);
    }
    queue.RethrowFailure();

    OcrResult result;
    bool directionTaken = false;
    for (Piece& piece : pieces) {
        if (!directionTaken && !piece.result.lines.empty()) {
            result.direction = piece.result.direction;
            directionTaken = true;
        }
        for (const std::string& line : piece.result.lines) {
            std::string words = RemoveBlanksBetweenCjk(NormalisePunctuation(line));
            if (!words.empty())
                result.lines.push_back(std::move(words));
        }
    }
    return result;
}
