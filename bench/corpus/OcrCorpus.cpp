/*
 * Builds the benchmark corpus from text files in a corpus folder. Their lines are laid out as
 * plain rows, wrapped paragraphs or tab-separated tables. Each layout is drawn by DrawRows on an
 * RGB32 picture tagged at 96 dpi. Each sample keeps the non-blank lines as its expected text, with
 * a flag for text whose blanks do not count. MakeCorpus returns a fixed list over sizes and colour
 * schemes. MakeDenseScreen fills one whole picture with four columns of mixed English and Chinese.
 * Both throw std::runtime_error when a file cannot be read.
 */
#include "OcrCorpus.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

namespace {

// Families for Chinese text, for Latin prose and tables, and for the monospaced terminal and code
// samples.
constexpr const char* kChineseFont = "Noto Sans CJK SC";
constexpr const char* kLatinFont = "DejaVu Sans";
constexpr const char* kTerminalFont = "DejaVu Sans Mono";
constexpr int kMargin = 12;
constexpr int kDotsPerMeterAt96Dpi = 3780;

// The page colour and the pen colour. SizeName calls a sample light or dark by the lightness of
// the background alone.
struct Colours {
    QColor background;
    QColor text;
};
const Colours kLight{QColor(0xff, 0xff, 0xff), QColor(0x20, 0x21, 0x24)};
const Colours kDarkPage{QColor(0x20, 0x21, 0x24), QColor(0xe8, 0xea, 0xed)};
const Colours kTerminal{QColor(0x10, 0x10, 0x10), QColor(0xd8, 0xd8, 0xd8)};

// Unlike the language corpus, blank lines are kept, so each file line maps to one row. TextSample
// draws blank lines as empty rows but leaves them out of the expected text.
QStringList ReadLines(const std::string& corpusFolder, const char* file) {
    const std::string path = corpusFolder + "/" + file;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    QStringList lines;
    for (std::string line; std::getline(in, line);)
        lines.append(QString::fromStdString(line));
    return lines;
}

QFont FontOf(const char* family, int pixelSize) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// One piece of text at a place, in the font of its line.
struct Placed {
    // The left edge in pixels. The baseline comes from the row the piece is in.
    QString text;
    int x;
};

// A picture of rows of text: each row a list of pieces drawn on one baseline.
QImage DrawRows(const std::vector<std::vector<Placed>>& rows, const QFont& font, int pitch,
                int width, const Colours& colours) {
    // The caller chooses the width. Height example: 12 rows at pitch 20 give 24 + 240 = 264
    // pixels.
    const QFontMetrics metrics(font);
    const int height = 2 * kMargin + pitch * static_cast<int>(rows.size());
    QImage image(width, height, QImage::Format_RGB32);
    image.setDotsPerMeterX(kDotsPerMeterAt96Dpi);
    image.setDotsPerMeterY(kDotsPerMeterAt96Dpi);
    image.fill(colours.background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(colours.text);
    // Centres the font's line height within the pitch, then adds the ascent to reach the baseline.
    const int baselineInRow = (pitch - metrics.height()) / 2 + metrics.ascent();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const int baseline = kMargin + pitch * static_cast<int>(row) + baselineInRow;
        for (const Placed& piece : rows[row])
            painter.drawText(piece.x, baseline, piece.text);
    }
    return image;
}

// Each line becomes one row at the left margin, and the picture is as wide as the widest line plus
// both margins. Whitespace-only lines still take a row but are not expected.
CorpusSample TextSample(std::string name, const QStringList& lines, const QFont& font, int pitch,
                        const Colours& colours, bool chinese) {
    const QFontMetrics metrics(font);
    int widest = 0;
    std::vector<std::vector<Placed>> rows;
    CorpusSample sample{std::move(name), {}, {}, chinese};
    for (const QString& line : lines) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
        rows.push_back({{line, kMargin}});
        if (!line.trimmed().isEmpty())
            sample.lines.push_back(line.toStdString());
    }
    sample.picture = DrawRows(rows, font, pitch, widest + 2 * kMargin, colours);
    return sample;
}

// Breaks a paragraph into lines of at most `width` pixels: at blanks between words, and
// between any two characters of a word that is wider than a line by itself (Chinese), never
// before a closing mark.
QStringList Wrap(const QString& paragraph, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    // Measures the rendered advance, not the character count.
    const auto fits = [&](const QString& text) {
        return metrics.horizontalAdvance(text) <= width;
    };
    // Splitting with SkipEmptyParts collapses runs of blanks, and the words are rejoined with
    // single blanks.
    for (const QString& word : paragraph.split(' ', Qt::SkipEmptyParts)) {
        const QString joined = line.isEmpty() ? word : line + ' ' + word;
        if (fits(joined)) {
            line = joined;
            continue;
        }
        // The word does not fit after the current line, so that line is closed first. A word that
        // fits a line alone then passes through the character loop without any break.
        if (!line.isEmpty())
            lines.append(line);
        line.clear();
        // Breaks a word character by character only where the next character would overflow the
        // line.
        for (const QChar c : word) {
            if (!fits(line + c)) {
                // As Chinese is set, a closing mark never starts a line: the character
                // before it goes down with it.
                QString carried;
                // The `line.size() > 1` test keeps the closed line non-empty. Example: a line
                // ending in "好的" that cannot take a following "，" closes as "好" and the next line
                // starts with "的，".
                if (QStringLiteral("。，、；：？！）”").contains(c) && line.size() > 1) {
                    carried = line.back();
                    line.chop(1);
                }
                lines.append(line);
                line = carried;
            }
            line += c;
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// Wrapped paragraphs from `first` on, until `maxLines` lines are filled (whole paragraphs
// while they fit, then the first lines of the next).
QStringList Prose(const QStringList& paragraphs, qsizetype first, const QFontMetrics& metrics,
                  int width, qsizetype maxLines) {
    QStringList lines;
    // Paragraph indices wrap modulo the list size, so the loop runs until maxLines are filled.
    // Example: first 13 with 10 paragraphs starts at paragraph 3. A blank paragraph wraps to no
    // lines and adds nothing.
    for (qsizetype i = first; lines.size() < maxLines; ++i) {
        for (const QString& line : Wrap(paragraphs[i % paragraphs.size()], metrics, width)) {
            if (lines.size() == maxLines)
                break;
            lines.append(line);
        }
    }
    return lines;
}

// Columns line up across rows: each column is as wide as its widest cell in any row. The expected
// line joins the cells with single blanks.
CorpusSample TableSample(std::string name, const QStringList& rows, int pixelSize,
                         const Colours& colours) {
    const QFont font = FontOf(kLatinFont, pixelSize);
    const QFontMetrics metrics(font);
    std::vector<QStringList> cells;
    std::vector<int> widths;
    for (const QString& row : rows) {
        cells.push_back(row.split('\t'));
        // Grows to the longest row, so rows with fewer cells leave the remaining widths as they
        // are.
        widths.resize(std::max<std::size_t>(widths.size(), cells.back().size()), 0);
        for (qsizetype column = 0; column < cells.back().size(); ++column)
            widths[column] =
                std::max(widths[column], metrics.horizontalAdvance(cells.back()[column]));
    }
    // The space between columns, two font sizes: 28 px at 14 px.
    const int gap = 2 * pixelSize;
    std::vector<std::vector<Placed>> placed;
    CorpusSample sample{std::move(name), {}, {}, true};
    int right = 0;
    for (const QStringList& row : cells) {
        std::vector<Placed> pieces;
        int x = kMargin;
        for (qsizetype column = 0; column < row.size(); ++column) {
            pieces.push_back({row[column], x});
            x += widths[column] + gap;
        }
        // Takes off the gap counted after the last column. The rightmost x over all rows sets the
        // picture width.
        right = std::max(right, x - gap);
        placed.push_back(std::move(pieces));
        sample.lines.push_back(row.join(' ').toStdString());
    }
    sample.picture =
        DrawRows(placed, font, pixelSize * 3 / 2 + 4, right + kMargin, colours); // table rows
    return sample;
}

// Gives a name suffix such as " 14px light".
std::string SizeName(int pixelSize, const Colours& colours) {
    return " " + std::to_string(pixelSize) + "px " +
           (colours.background.lightness() > 128 ? "light" : "dark");
}

} // namespace

std::vector<CorpusSample> MakeCorpus(const std::string& corpusFolder) {
    const QStringList chinese = ReadLines(corpusFolder, "zh-ui.txt");
    const QStringList licence = ReadLines(corpusFolder, "en-licence.txt");
    const QStringList terminal = ReadLines(corpusFolder, "terminal.txt");
    const QStringList code = ReadLines(corpusFolder, "code.txt");
    const QStringList table = ReadLines(corpusFolder, "table.tsv");
    std::vector<CorpusSample> corpus;

    // Chinese interface sentences: twelve of them a sample, another twelve at each size.
    const struct {
        int size;
        const Colours& colours;
        qsizetype first;
    } chineseSamples[] = {
        {12, kLight, 0}, {14, kLight, 12}, {16, kLight, 24}, {20, kLight, 36}, {14, kDarkPage, 0}};
    // Each entry takes up to 12 lines from index `first` of zh-ui. The pitch is size*3/2 + 2, so
    // 12 px gives 20 and 20 px gives 32.
    for (const auto& s : chineseSamples) {
        const QFont font = FontOf(kChineseFont, s.size);
        corpus.push_back(TextSample("zh-ui" + SizeName(s.size, s.colours), chinese.mid(s.first, 12),
                                    font, s.size * 3 / 2 + 2, s.colours, true));
    }

    // More Chinese from other sources: sentences with Latin words and numbers, paragraphs
    // wrapped at about 28 characters, and short interface labels, light and dark.
    const QStringList mixed = ReadLines(corpusFolder, "zh-mixed.txt");
    const QStringList paragraphs = ReadLines(corpusFolder, "zh-paragraphs.txt");
    const QStringList labels = ReadLines(corpusFolder, "zh-labels.txt");
    const struct {
        const char* name;
        const QStringList& text;
        bool wrapped;
        int size;
        const Colours& colours;
        qsizetype first;
    } moreChinese[] = {
        {"zh-mixed", mixed, false, 13, kLight, 0},
        {"zh-mixed", mixed, false, 16, kLight, 12},
        {"zh-mixed", mixed, false, 18, kDarkPage, 22},
        {"zh-paragraphs", paragraphs, true, 14, kLight, 0},
        {"zh-paragraphs", paragraphs, true, 17, kDarkPage, 3},
        {"zh-labels", labels, false, 12, kLight, 0},
        {"zh-labels", labels, false, 15, kDarkPage, 12},
        {"zh-labels", labels, false, 20, kLight, 24},
    };
    for (const auto& s : moreChinese) {
        const QFont font = FontOf(kChineseFont, s.size);
        // Wrapped text is set at size*28 pixels, 392 px at 14 px, and Prose takes 12 lines
        // starting from paragraph `first`. Other text takes up to 12 lines from `first`.
        const QStringList lines = s.wrapped
                                      ? Prose(s.text, s.first, QFontMetrics(font), s.size * 28, 12)
                                      : s.text.mid(s.first, 12);
        corpus.push_back(TextSample(s.name + SizeName(s.size, s.colours), lines, font,
                                    s.size * 3 / 2 + 2, s.colours, true));
    }

    // English prose, wrapped at about 45 characters a line.
    const struct {
        int size;
        const Colours& colours;
        qsizetype firstParagraph;
    } proseSamples[] = {
        {12, kLight, 1}, {14, kLight, 4}, {16, kLight, 7}, {20, kLight, 10}, {14, kDarkPage, 13}};
    // Uses the same size*28 wrap width as the Chinese paragraphs, here in the Latin font. These
    // samples are flagged false, so their blanks count.
    for (const auto& s : proseSamples) {
        const QFont font = FontOf(kLatinFont, s.size);
        const QFontMetrics metrics(font);
        corpus.push_back(TextSample("en-prose" + SizeName(s.size, s.colours),
                                    Prose(licence, s.firstParagraph, metrics, s.size * 28, 12),
                                    font, s.size * 3 / 2 + 2, s.colours, false));
    }

    // A terminal: lines as tight as a terminal emulator sets them.
    for (const auto& [size, colours] : {std::pair<int, const Colours&>{12, kTerminal},
                                        std::pair<int, const Colours&>{14, kTerminal},
                                        std::pair<int, const Colours&>{16, kLight}}) {
        // The pitch is the font's own height with no added spacing.
        const QFont font = FontOf(kTerminalFont, size);
        corpus.push_back(TextSample("terminal" + SizeName(size, colours), terminal, font,
                                    QFontMetrics(font).height(), colours, false));
    }

    // Source code in a page and in a dark editor.
    for (const auto& [size, colours] : {std::pair<int, const Colours&>{12, kLight},
                                        std::pair<int, const Colours&>{14, kDarkPage}}) {
        // Code rows are size*4/3 + 2 apart: 18 at 12 px and 20 at 14 px.
        const QFont font = FontOf(kTerminalFont, size);
        corpus.push_back(TextSample("code" + SizeName(size, colours), code, font, size * 4 / 3 + 2,
                                    colours, false));
    }

    // One table at 14 px in each colour scheme.
    for (const auto& [size, colours] : {std::pair<int, const Colours&>{14, kLight},
                                        std::pair<int, const Colours&>{14, kDarkPage}})
        corpus.push_back(TableSample("table" + SizeName(size, colours), table, size, colours));
    return corpus;
}

// Size example: width 1920 gives (1920 - 24 - 120) / 4 = 444 px columns. Height 1080 gives (1080 -
// 24) / 20 = 52 rows per column.
CorpusSample MakeDenseScreen(const std::string& corpusFolder, int width, int height) {
    const QStringList chinese = ReadLines(corpusFolder, "zh-ui.txt");
    const QStringList licence = ReadLines(corpusFolder, "en-licence.txt");
    constexpr int kColumns = 4;
    constexpr int kGutter = 40;
    constexpr int kPixelSize = 14;
    constexpr int kPitch = 20;
    const int columnWidth = (width - 2 * kMargin - (kColumns - 1) * kGutter) / kColumns;
    const int rowsPerColumn = (height - 2 * kMargin) / kPitch;
    const QFont latin = FontOf(kLatinFont, kPixelSize);
    const QFont han = FontOf(kChineseFont, kPixelSize);

    QImage image(width, height, QImage::Format_RGB32);
    image.setDotsPerMeterX(kDotsPerMeterAt96Dpi);
    image.setDotsPerMeterY(kDotsPerMeterAt96Dpi);
    image.fill(kLight.background);
    QPainter painter(&image);
    painter.setPen(kLight.text);
    CorpusSample sample{
        "dense screen " + std::to_string(width) + "x" + std::to_string(height), {}, {}, true};

    // Each column alternates English paragraphs with runs of Chinese sentences, a blank row
    // between them; the text goes on from column to column.
    qsizetype nextParagraph = 0;
    qsizetype nextSentence = 0;
    for (int column = 0; column < kColumns; ++column) {
        const int x = kMargin + column * (columnWidth + kGutter);
        int row = 0;
        // Even columns start with English and odd ones with Chinese, and blocks alternate down
        // each column.
        for (bool english = column % 2 == 0; row < rowsPerColumn; english = !english) {
            const QFont& font = english ? latin : han;
            QStringList lines;
            if (english) {
                // One English paragraph per block. The index keeps counting across columns and
                // cycles through the licence.
                lines = Wrap(licence[nextParagraph++ % licence.size()], QFontMetrics(font),
                             columnWidth);
            } else {
                // Six Chinese sentences per block, each wrapped on its own.
                for (int i = 0; i < 6; ++i)
                    lines += Wrap(chinese[nextSentence++ % chinese.size()], QFontMetrics(font),
                                  columnWidth);
            }
            painter.setFont(font);
            const QFontMetrics metrics(font);
            for (const QString& line : lines) {
                // A block cut at the column's foot is not resumed: the next column starts from the
                // next paragraph or sentence.
                if (row == rowsPerColumn)
                    break;
                const int baseline =
                    kMargin + row * kPitch + (kPitch - metrics.height()) / 2 + metrics.ascent();
                painter.drawText(x, baseline, line);
                sample.lines.push_back(line.toStdString());
                ++row;
            }
            // This can push `row` past rowsPerColumn, which still ends the loop because the test
            // is `<`.
            ++row; // the blank row between paragraphs
        }
    }
    painter.end();
    // The painter was ended above, so the moved image holds all the drawn text.
    sample.picture = std::move(image);
    return sample;
}
