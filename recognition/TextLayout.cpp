#include "recognition/TextLayout.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Below this difference between the darkest and the lightest grey there is no text.
constexpr int kMinContrast = 48;
// Lines are measured in slices of this width, so that the lines of columns side by side
// do not merge into one.
constexpr int kMeasureSliceWidth = 240;
// Runs of ink rows lower than this are specks or rules, not lines.
constexpr int kMinLineHeight = 4;
// A gutter between columns is blank over the whole band and at least this many line
// heights wide; each column at least kMinColumnWidth line heights wide and of
// kMinColumnLines lines or more.
constexpr double kMinGutter = 1.5;
constexpr double kMinColumnWidth = 12.0;
constexpr int kMinColumnLines = 3;
// Blank bands of at least this many line heights end a block.
constexpr double kMinBandGap = 1.0;
// Blocks are recognised with this much of their surroundings, in line heights.
constexpr double kBlockMargin = 0.5;
// The cutting goes no deeper than this.
constexpr int kMaxDepth = 12;
// Lines look like Latin script when the lowest band of rows that holds kCoreInk of their
// ink is at most kLatinCore of their height (the median over the lines of a strip).
constexpr double kCoreInk = 0.7;
constexpr double kLatinCore = 0.6;

struct Run {
    int start = 0;
    int end = 0; // one past the last
    int Length() const { return end - start; }
};

// Dark pixels after Otsu's threshold; empty when the picture has no contrast.
class InkMask {
public:
    explicit InkMask(const GrayImage& image) : width_(image.width), height_(image.height) {
        std::array<std::size_t, 256> histogram{};
        for (const unsigned char value : image.pixels)
            ++histogram[value];
        int darkest = 0;
        while (darkest < 255 && histogram[darkest] == 0)
            ++darkest;
        int lightest = 255;
        while (lightest > 0 && histogram[lightest] == 0)
            --lightest;
        ink_.assign(image.pixels.size(), 0);
        if (lightest - darkest < kMinContrast)
            return;
        const int threshold = OtsuThreshold(histogram, image.pixels.size());
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            ink_[i] = image.pixels[i] <= threshold ? 1 : 0;
    }

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool At(int x, int y) const {
        return ink_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                    static_cast<std::size_t>(x)] != 0;
    }

    // Ink pixels per row (or per column) of the rectangle.
    std::vector<int> RowProfile(const PixelRect& r) const {
        std::vector<int> profile(static_cast<std::size_t>(r.height), 0);
        for (int y = r.y; y < r.Bottom(); ++y)
            for (int x = r.x; x < r.Right(); ++x)
                profile[static_cast<std::size_t>(y - r.y)] += At(x, y) ? 1 : 0;
        return profile;
    }
    std::vector<int> ColumnProfile(const PixelRect& r) const {
        std::vector<int> profile(static_cast<std::size_t>(r.width), 0);
        for (int y = r.y; y < r.Bottom(); ++y)
            for (int x = r.x; x < r.Right(); ++x)
                profile[static_cast<std::size_t>(x - r.x)] += At(x, y) ? 1 : 0;
        return profile;
    }

private:
    static int OtsuThreshold(const std::array<std::size_t, 256>& histogram, std::size_t total) {
        double sumAll = 0;
        for (int i = 0; i < 256; ++i)
            sumAll += i * static_cast<double>(histogram[i]);
        double sumBelow = 0;
        double weightBelow = 0;
        double bestSpread = -1;
        int best = 127;
        for (int t = 0; t < 256; ++t) {
            weightBelow += static_cast<double>(histogram[t]);
            if (weightBelow == 0)
                continue;
            const double weightAbove = static_cast<double>(total) - weightBelow;
            if (weightAbove == 0)
                break;
            sumBelow += t * static_cast<double>(histogram[t]);
            const double meanBelow = sumBelow / weightBelow;
            const double meanAbove = (sumAll - sumBelow) / weightAbove;
            const double spread =
                weightBelow * weightAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
            if (spread > bestSpread) {
                bestSpread = spread;
                best = t;
            }
        }
        return best;
    }

    int width_;
    int height_;
    std::vector<std::uint8_t> ink_;
};

// The runs of non-zero entries of a profile.
std::vector<Run> InkRuns(const std::vector<int>& profile) {
    std::vector<Run> runs;
    const int size = static_cast<int>(profile.size());
    for (int i = 0; i < size;) {
        if (profile[static_cast<std::size_t>(i)] == 0) {
            ++i;
            continue;
        }
        Run run{i, i};
        while (run.end < size && profile[static_cast<std::size_t>(run.end)] != 0)
            ++run.end;
        runs.push_back(run);
        i = run.end;
    }
    return runs;
}

// Text lines: the runs of ink rows high enough to be text.
std::vector<Run> LineRuns(const InkMask& ink, const PixelRect& r) {
    std::vector<Run> lines = InkRuns(ink.RowProfile(r));
    std::erase_if(lines, [](const Run& run) { return run.Length() < kMinLineHeight; });
    return lines;
}

int MedianHeight(std::vector<int> heights) {
    if (heights.empty())
        return 0;
    const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::nth_element(heights.begin(), middle, heights.end());
    return *middle;
}

int MedianLineHeight(const std::vector<Run>& lines) {
    std::vector<int> heights;
    for (const Run& line : lines)
        heights.push_back(line.Length());
    return MedianHeight(std::move(heights));
}

// The smallest rectangle within `r` that holds all its ink; empty when there is none.
PixelRect Tight(const InkMask& ink, const PixelRect& r) {
    const std::vector<Run> rows = InkRuns(ink.RowProfile(r));
    if (rows.empty())
        return {};
    const std::vector<Run> columns = InkRuns(ink.ColumnProfile(r));
    return {r.x + columns.front().start, r.y + rows.front().start,
            columns.back().end - columns.front().start, rows.back().end - rows.front().start};
}

// Blank runs of at least `minGap` between the ink of a profile, as [start, end).
std::vector<Run> Gaps(const std::vector<int>& profile, int minGap) {
    const std::vector<Run> ink = InkRuns(profile);
    std::vector<Run> gaps;
    for (std::size_t i = 1; i < ink.size(); ++i) {
        if (ink[i].start - ink[i - 1].end >= minGap)
            gaps.push_back({ink[i - 1].end, ink[i].start});
    }
    return gaps;
}

// The pieces of `r` between the gaps, along x (vertical gaps) or y.
std::vector<PixelRect> Pieces(const PixelRect& r, const std::vector<Run>& gaps, bool alongX) {
    std::vector<PixelRect> pieces;
    int from = 0;
    const int size = alongX ? r.width : r.height;
    for (std::size_t i = 0; i <= gaps.size(); ++i) {
        const int to = i < gaps.size() ? gaps[i].start : size;
        pieces.push_back(alongX ? PixelRect{r.x + from, r.y, to - from, r.height}
                                : PixelRect{r.x, r.y + from, r.width, to - from});
        if (i < gaps.size())
            from = gaps[i].end;
    }
    return pieces;
}

PixelRect Grown(const PixelRect& r, int margin, int width, int height) {
    const int left = std::max(0, r.x - margin);
    const int top = std::max(0, r.y - margin);
    const int right = std::min(width, r.Right() + margin);
    const int bottom = std::min(height, r.Bottom() + margin);
    return {left, top, right - left, bottom - top};
}

// The height of the lowest band of rows that holds kCoreInk of the ink of a line, over
// the line's height.
double CoreShare(const InkMask& ink, const PixelRect& line) {
    const std::vector<int> rows = ink.RowProfile(line);
    long total = 0;
    for (const int count : rows)
        total += count;
    const double wanted = kCoreInk * static_cast<double>(total);
    std::size_t best = rows.size();
    long inBand = 0;
    for (std::size_t top = 0, bottom = 0; bottom < rows.size(); ++bottom) {
        inBand += rows[bottom];
        while (top < bottom && static_cast<double>(inBand - rows[top]) >= wanted)
            inBand -= rows[top++];
        if (static_cast<double>(inBand) >= wanted)
            best = std::min(best, bottom - top + 1);
    }
    return static_cast<double>(best) / static_cast<double>(std::max<std::size_t>(1, rows.size()));
}

// The middle of the widest run of blank rows in [from, to) of a profile that starts at
// row `origin`; the middle of [from, to) when no row there is blank.
int BlankMiddle(const std::vector<int>& rows, int origin, int from, int to) {
    Run widest{(from + to) / 2, (from + to) / 2};
    for (int y = from; y < to;) {
        if (rows[static_cast<std::size_t>(y - origin)] != 0) {
            ++y;
            continue;
        }
        Run blank{y, y};
        while (blank.end < to && rows[static_cast<std::size_t>(blank.end - origin)] == 0)
            ++blank.end;
        if (blank.Length() > widest.Length())
            widest = blank;
        y = blank.end;
    }
    return (widest.start + widest.end) / 2;
}

class LayoutCutter {
public:
    LayoutCutter(const InkMask& ink, int lineHeight) : ink_(ink), lineHeight_(lineHeight) {}

    void Cut(const PixelRect& region, int depth, TextLayout& layout) const {
        const PixelRect r = Tight(ink_, region);
        if (r.width == 0)
            return;
        const std::vector<Run> lines = LineRuns(ink_, r);
        if (lines.empty())
            return;
        if (depth < kMaxDepth) {
            if (const std::vector<PixelRect> columns = Columns(r, lines); !columns.empty()) {
                layout.columns = true;
                for (const PixelRect& column : columns)
                    Cut(column, depth + 1, layout);
                return;
            }
            const int minBand = std::max(2, static_cast<int>(kMinBandGap * lineHeight_));
            if (const std::vector<Run> bands = Gaps(ink_.RowProfile(r), minBand); !bands.empty()) {
                for (const PixelRect& piece : Pieces(r, bands, false))
                    Cut(piece, depth + 1, layout);
                return;
            }
        }
        layout.blocks.push_back(Block(r, lines));
    }

private:
    // The columns of `r` when it is prose set in columns, otherwise none.
    std::vector<PixelRect> Columns(const PixelRect& r, const std::vector<Run>& lines) const {
        if (static_cast<int>(lines.size()) < kMinColumnLines)
            return {};
        const int minGutter = std::max(8, static_cast<int>(kMinGutter * lineHeight_));
        const std::vector<Run> gutters = Gaps(ink_.ColumnProfile(r), minGutter);
        if (gutters.empty())
            return {};
        std::vector<PixelRect> columns;
        for (const PixelRect& piece : Pieces(r, gutters, true)) {
            const PixelRect column = Tight(ink_, piece);
            if (column.width < kMinColumnWidth * lineHeight_ ||
                static_cast<int>(LineRuns(ink_, column).size()) < kMinColumnLines)
                return {};
            columns.push_back(column);
        }
        return columns;
    }

    TextBlock Block(const PixelRect& r, const std::vector<Run>& lines) const {
        TextBlock block;
        block.lineHeight = MedianLineHeight(lines);
        block.lines = static_cast<int>(lines.size());
        const int margin =
            std::clamp(static_cast<int>(kBlockMargin * block.lineHeight), 2, kMaxLineHeight / 2);
        block.area = Grown(r, margin, ink_.Width(), ink_.Height());
        if (block.lineHeight > kMaxLineHeight) {
            for (int y = block.area.y; y < block.area.Bottom(); y += kTileSide)
                for (int x = block.area.x; x < block.area.Right(); x += kTileSide)
                    block.strips.push_back({{x, y, std::min(kTileSide, block.area.Right() - x),
                                             std::min(kTileSide, block.area.Bottom() - y)},
                                            false});
            return block;
        }
        // Strips of about equal numbers of lines, cut in the middle of the blank rows
        // between two lines (not through an underscore or a low mark between them).
        const std::vector<int> rows = ink_.RowProfile(r);
        const int count = (block.lines + kLinesPerStrip - 1) / kLinesPerStrip;
        int top = block.area.y;
        std::size_t first = 0;
        for (int strip = 1; strip <= count; ++strip) {
            const std::size_t next = static_cast<std::size_t>(strip * block.lines / count);
            const int bottom =
                strip < count ? r.y + BlankMiddle(rows, 0, lines[next - 1].end, lines[next].start)
                              : block.area.Bottom();
            std::vector<double> shares;
            for (std::size_t line = first; line < next; ++line)
                shares.push_back(
                    CoreShare(ink_, {r.x, r.y + lines[line].start, r.width, lines[line].Length()}));
            std::nth_element(shares.begin(),
                             shares.begin() + static_cast<std::ptrdiff_t>(shares.size() / 2),
                             shares.end());
            block.strips.push_back({{block.area.x, top, block.area.width, bottom - top},
                                    shares[shares.size() / 2] <= kLatinCore});
            top = bottom;
            first = next;
        }
        return block;
    }

    const InkMask& ink_;
    const int lineHeight_;
};

// The median height of the lines, measured in narrow slices.
int MeasureLineHeight(const InkMask& ink) {
    std::vector<int> heights;
    for (int x = 0; x < ink.Width(); x += kMeasureSliceWidth) {
        const PixelRect slice{x, 0, std::min(kMeasureSliceWidth, ink.Width() - x), ink.Height()};
        for (const Run& line : LineRuns(ink, slice))
            heights.push_back(line.Length());
    }
    return MedianHeight(std::move(heights));
}

} // namespace

TextLayout AnalyseTextLayout(const GrayImage& image) {
    TextLayout layout;
    if (image.width <= 0 || image.height <= 0)
        return layout;
    const InkMask ink(image);
    layout.lineHeight = MeasureLineHeight(ink);
    if (layout.lineHeight == 0)
        return layout;
    const LayoutCutter cutter(ink, layout.lineHeight);
    cutter.Cut({0, 0, image.width, image.height}, 0, layout);
    return layout;
}
