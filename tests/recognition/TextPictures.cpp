/*
 * Draws text with Qt into pictures for the recognition tests. TextPicture draws black text on
 * white in one fixed CJK font and returns the bytes of an encoded file. ScreenPicture draws
 * columns of lines in a given style and returns raw 8-bit grey pixels. NoisePicture and
 * BlankPicture make pictures with no text. Every encoded picture passes through Encode, and a
 * missing font or a format Qt cannot write throws std::runtime_error instead of silently giving a
 * different picture.
 */
#include "recognition/TextPictures.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace {

// These three constants are used only by TextPicture: a 24 px font, 40 px from one line to the
// next, and a 16 px margin on each side.
constexpr int kPixelSize = 24;
constexpr int kLineSpacing = 40;
constexpr int kMargin = 16;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

// Encode writes into an in-memory buffer rather than a file and returns its bytes.
std::string Encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Only the exact string "JPG" gets quality 95. Any other format, including "jpg", passes -1,
    // which lets Qt use its default.
    const int quality = std::string(format) == "JPG" ? 95 : -1;
    if (!image.save(&buffer, format, quality))
        Fail(std::string("Qt cannot write ") + format);
    return bytes.toStdString();
}

} // namespace

std::string TextPicture(const std::vector<QString>& lines, const char* format, int width,
                        int height) {
    QFont font("Noto Sans CJK SC");
    font.setPixelSize(kPixelSize);
    // QFontInfo reports the family Qt actually matched, so a substituted fallback font is caught
    // here instead of drawing different glyphs.
    if (!QFontInfo(font).family().contains("Noto Sans CJK"))
        Fail("the font Noto Sans CJK SC is missing (package fonts-noto-cjk)");
    const QFontMetrics metrics(font);
    int textWidth = 0;
    for (const QString& line : lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    // A width or height of zero means fit to the text. For example, two lines give a height of 2 *
    // 40 + 2 * 16 = 112.
    if (width == 0)
        width = textWidth + 2 * kMargin;
    if (height == 0)
        height = static_cast<int>(lines.size()) * kLineSpacing + 2 * kMargin;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The baseline sits one ascent below the line's top, so the tallest glyphs start right at
        // the margin plus the line's offset.
        const int baseline = kMargin + static_cast<int>(i) * kLineSpacing + metrics.ascent();
        painter.drawText(kMargin, baseline, lines[i]);
    }
    painter.end();
    return Encode(image, format);
}

GrayImage ScreenPicture(const std::vector<std::vector<QString>>& columns, const TextStyle& style,
                        int gutter) {
    QFont font(style.family);
    font.setPixelSize(style.pixelSize);
    if (!QFontInfo(font).family().contains(style.family))
        Fail("the font " + style.family.toStdString() + " is missing");
    const QFontMetrics metrics(font);
    // Without a set spacing, lines are 1.5 times the pixel size apart: 16 px text gives 24 px.
    const int spacing = style.lineSpacing > 0 ? style.lineSpacing : style.pixelSize * 3 / 2;
    constexpr int kScreenMargin = 12;
    std::vector<int> widths;
    std::size_t rows = 0;
    for (const std::vector<QString>& column : columns) {
        int width = 0;
        for (const QString& line : column)
            width = std::max(width, metrics.horizontalAdvance(line));
        widths.push_back(width);
        rows = std::max(rows, column.size());
    }
    // The total width is both margins plus every column and a gutter after each one. The last
    // gutter is taken off again, since n columns have only n - 1 gaps between them.
    int width = 2 * kScreenMargin;
    for (const int columnWidth : widths)
        width += columnWidth + gutter;
    width -= gutter;
    QImage image(width, static_cast<int>(rows) * spacing + 2 * kScreenMargin,
                 QImage::Format_Grayscale8);
    image.fill(style.dark ? QColor(0x10, 0x10, 0x10) : QColor(Qt::white));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(style.dark ? QColor(0xd8, 0xd8, 0xd8) : QColor(0x20, 0x20, 0x20));
    int x = kScreenMargin;
    for (std::size_t column = 0; column < columns.size(); ++column) {
        for (std::size_t row = 0; row < columns[column].size(); ++row) {
            // Each line is centred vertically in its spacing: half of what is left after the
            // font's height, plus the ascent, gives the baseline.
            const int baseline = kScreenMargin + static_cast<int>(row) * spacing +
                                 (spacing - metrics.height()) / 2 + metrics.ascent();
            painter.drawText(x, baseline, columns[column][row]);
        }
        x += widths[column] + gutter;
    }
    painter.end();
    GrayImage gray;
    gray.width = image.width();
    gray.height = image.height();
    // Rows are copied one scan line at a time, taking only width bytes from each, because a QImage
    // row may be padded beyond the picture's width.
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        gray.pixels.insert(gray.pixels.end(), line, line + image.width());
    }
    return gray;
}

std::string NoisePicture(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_Grayscale8);
    std::uint32_t state = 2463534242U; // xorshift: the same noise every run
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Each step shifts and XORs the state by 13, 17 and 5 bits, and the pixel takes the
            // low byte of the result, so the picture depends only on its size.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            line[x] = static_cast<uchar>(state);
        }
    }
    return Encode(image, format);
}

// BlankPicture is plain white in the same RGB32 format as TextPicture, so it differs from a text
// picture only in having no text.
std::string BlankPicture(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return Encode(image, format);
}
