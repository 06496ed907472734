/*
 * Turns a selected part of a bottom-up BGR capture into a base64 JPEG payload. A plain rectangle
 * is encoded straight from the capture's memory by walking its rows upward. A crop of several
 * pieces is first composed into a new top-down image: each piece is copied out with CopyOut and
 * scaled into its target rectangle over black, then the image is encoded. Both routes end in
 * Encode, and invalid input throws CodecError.
 */
#include "capture/SelectionEncoder.h"

#include "base/Base64.h"
#include "capture/BDBitmapData.h"
#include "capture/JpegEncoder.h"

#include <QImage>
#include <QPainter>
#include <cstring>

namespace {

bool LiesInside(const TBDBitmapData& capture, int32_t left, int32_t top, int32_t right,
                int32_t bottom) {
    // right and bottom are exclusive: the whole of a 1920 × 1080 capture is (0, 0) to (1920,
    // 1080).
    return capture.Pixels != nullptr && left >= 0 && top >= 0 && left < right && top < bottom &&
           right <= capture.Width && bottom <= capture.Height;
}

std::string Describe(const TBDBitmapData& capture, int32_t left, int32_t top, int32_t right,
                     int32_t bottom) {
    return "The selection (" + std::to_string(left) + ", " + std::to_string(top) + ") to (" +
           std::to_string(right) + ", " + std::to_string(bottom) +
           ") is empty or does not lie inside the " + std::to_string(capture.Width) + " x " +
           std::to_string(capture.Height) + " capture";
}

// A top-down copy of a rectangle of the bottom-up capture.
QImage CopyOut(const TBDBitmapData& capture, const QRect& rect) {
    QImage image(rect.size(), QImage::Format_BGR888);
    if (image.isNull())
        throw CodecError("Out of memory for a " + std::to_string(rect.width()) + " x " +
                         std::to_string(rect.height()) + " part of the capture");
    // Row r of the rectangle is block row Height - 1 - top - r. In a 1080-row capture, with
    // rect.top() at 100, row 0 comes from block row 979.
    for (int row = 0; row < rect.height(); ++row)
        std::memcpy(image.scanLine(row),
                    capture.Pixels +
                        ptrdiff_t{capture.Height - 1 - rect.top() - row} * capture.RowStride +
                        ptrdiff_t{rect.left()} * 3,
                    size_t(rect.width()) * 3);
    return image;
}

std::string Encode(const BgrRows& rows) {
    // One encoder per thread, reused by every call on that thread.
    thread_local JpegEncoder encoder;
    return Base64Encode(encoder.Encode(rows));
}

} // namespace

std::string EncodeCropPayload(const TBDBitmapData& capture, const DesktopLayout::Crop& crop) {
    // When IsPlain holds, only the first piece's source rectangle is used, through the direct path
    // below.
    if (crop.IsPlain()) {
        const QRect& r = crop.pieces.front().source;
        return EncodeSelectionPayload(capture, r.left(), r.top(), r.left() + r.width(),
                                      r.top() + r.height());
    }
    if (crop.size.isEmpty())
        throw CodecError("The selection lies on no monitor of the capture");
    // Every piece is checked before any drawing, so a bad piece throws before any work is done.
    for (const DesktopLayout::Piece& piece : crop.pieces)
        if (!LiesInside(capture, piece.source.left(), piece.source.top(),
                        piece.source.left() + piece.source.width(),
                        piece.source.top() + piece.source.height()))
            throw CodecError(Describe(capture, piece.source.left(), piece.source.top(),
                                      piece.source.left() + piece.source.width(),
                                      piece.source.top() + piece.source.height()));
    QImage result(crop.size, QImage::Format_RGB32);
    if (result.isNull())
        throw CodecError("Out of memory for a " + std::to_string(crop.size.width()) + " x " +
                         std::to_string(crop.size.height()) + " selection");
    // Areas that no piece's target covers stay black.
    result.fill(Qt::black);
    {
        QPainter painter(&result);
        // Pieces whose source and target sizes differ are scaled with smooth filtering.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const DesktopLayout::Piece& piece : crop.pieces)
            painter.drawImage(QRectF(piece.target), CopyOut(capture, piece.source));
    }
    // Converted to packed BGR so the encoder gets top-down rows with a positive step.
    const QImage rows = result.convertToFormat(QImage::Format_BGR888);
    BgrRows bgr;
    bgr.topRow = rows.constBits();
    bgr.rowStep = rows.bytesPerLine();
    bgr.width = rows.width();
    bgr.height = rows.height();
    return Encode(bgr);
}

std::string EncodeSelectionPayload(const TBDBitmapData& capture, int32_t left, int32_t top,
                                   int32_t right, int32_t bottom) {
    if (!LiesInside(capture, left, top, right, bottom))
        throw CodecError(Describe(capture, left, top, right, bottom));

    // The block is bottom-up: the selection's top row is block row Height - 1 - top, and
    // each next row of the selection lies one stride lower in memory.
    const ptrdiff_t stride = capture.RowStride;
    BgrRows rows;
    // With Height 1080, top 0 and left 10, the first row starts at block row 1079, 30 bytes in.
    // The negative rowStep then moves back through memory for each lower row of the selection.
    rows.topRow = capture.Pixels + (capture.Height - 1 - top) * stride + ptrdiff_t{left} * 3;
    rows.rowStep = -stride;
    rows.width = right - left;
    rows.height = bottom - top;

    return Encode(rows);
}
