#include "capture/BDBitmapData.h"

#include "capture/DesktopLayout.h"
#include "capture/ScreenGrabber.h"

#include <QGuiApplication>
#include <QIODevice>
#include <QImage>
#include <QScreen>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

int32_t ScreenWidth = 0;
int32_t ScreenHeight = 0;

void InitScreenMetrics() {
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    if (ScreenGrabber::HasCurrent() || !screen) {
        const ScreenSize size = ScreenGrabber::Current().PrimaryScreenSize();
        ScreenWidth = size.width;
        ScreenHeight = size.height;
        return;
    }
    const double ratio = screen->devicePixelRatio();
    ScreenWidth = static_cast<int32_t>(std::lround(screen->geometry().width() * ratio));
    ScreenHeight = static_cast<int32_t>(std::lround(screen->geometry().height() * ratio));
}

namespace {

const char* const kOutOfMemory = "内存不足！";
const char* const kNoStream = "没有指定数据流！";
const char* const kIncompleteWrite = "写入的数据不完整！";
const char* const kNoBitmap = "没有指定位图！";
const char* const kGrabFailed = "截图失败！";
const char* const kConvertFailed = "提取数据失败！";

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
constexpr int32_t kPixelsPerMetre = 3780; // 96 dots per inch

struct RowLayout {
    int32_t stride;
    int32_t padding;
    int32_t imageSize;
};

// 3 bytes a pixel rounded up to a multiple of 4. Computed in 64 bits so that a size whose
// block would not fit a 32-bit signed number is refused instead of wrapping round.
std::optional<RowLayout> LayOut(int32_t width, int32_t height) {
    if (width < 0 || height < 0)
        return std::nullopt;
    const int64_t stride = ((int64_t{width} * 24 + 31) & ~int64_t{31}) >> 3;
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    // The stride is checked first: with both factors below 2^31 the product fits 64 bits.
    if (stride > limit || stride * height > limit)
        return std::nullopt;
    const int64_t imageSize = stride * height;
    return RowLayout{static_cast<int32_t>(stride),
                     static_cast<int32_t>(stride - 3 * int64_t{width}),
                     static_cast<int32_t>(imageSize)};
}

void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bytes that a write accepted; a failed write (-1) accepted none.
int64_t Accepted(qint64 written) {
    return written > 0 ? written : 0;
}

} // namespace

TBDBitmapData::TBDBitmapData(std::string name) : Name(std::move(name)) {}

TBDBitmapData::~TBDBitmapData() {
    Clear();
}

void TBDBitmapData::MakeEmptySize() {
    Width = 0;
    Height = 0;
    RowStride = 0;
    RowPadding = 0;
    ImageSize = 0;
}

bool TBDBitmapData::SetSize(int32_t width, int32_t height) {
    LastError.clear();
    if (width == Width && height == Height)
        return true;
    const std::optional<RowLayout> layout = LayOut(width, height);
    if (!layout) {
        MakeEmptySize();
        LastError = kOutOfMemory;
        return false;
    }
    Width = width;
    Height = height;
    RowStride = layout->stride;
    RowPadding = layout->padding;
    ImageSize = layout->imageSize;
    if (ImageSize <= Capacity)
        return true;
    // The old block goes first, so that the peak is never both blocks together.
    delete[] Pixels;
    Capacity = 0;
    // Not cleared: every capture overwrites the whole image.
    Pixels = new (std::nothrow) uint8_t[static_cast<size_t>(ImageSize)];
    if (!Pixels) {
        MakeEmptySize();
        LastError = kOutOfMemory;
        return false;
    }
    Capacity = ImageSize;
    return true;
}

void TBDBitmapData::Clear() {
    MakeEmptySize();
    Capacity = 0;
    TransparentColor = -1;
    delete[] Pixels;
    Pixels = nullptr;
    LastError.clear();
}

bool TBDBitmapData::SaveToStream(QIODevice* stream) {
    if (!stream) {
        LastError = kNoStream;
        return false;
    }
    uint8_t fileHeader[kFileHeaderSize] = {'B', 'M'};
    PutLittleEndian(fileHeader + 2, static_cast<uint32_t>(ImageSize + kHeadersSize), 4);
    PutLittleEndian(fileHeader + 10, kHeadersSize, 4);

    uint8_t infoHeader[kInfoHeaderSize] = {};
    PutLittleEndian(infoHeader + 0, kInfoHeaderSize, 4);
    PutLittleEndian(infoHeader + 4, static_cast<uint32_t>(Width), 4);
    // A positive height: the rows lie bottom-up.
    PutLittleEndian(infoHeader + 8, static_cast<uint32_t>(Height), 4);
    PutLittleEndian(infoHeader + 12, 1, 2);  // planes
    PutLittleEndian(infoHeader + 14, 24, 2); // bits per pixel
    // Compression 0 (uncompressed RGB) stays zero.
    PutLittleEndian(infoHeader + 20, static_cast<uint32_t>(ImageSize), 4);
    PutLittleEndian(infoHeader + 24, kPixelsPerMetre, 4);
    PutLittleEndian(infoHeader + 28, kPixelsPerMetre, 4);
    // Colours used and important colours stay zero: there is no colour table.

    int64_t written =
        Accepted(stream->write(reinterpret_cast<const char*>(fileHeader), kFileHeaderSize));
    written += Accepted(stream->write(reinterpret_cast<const char*>(infoHeader), kInfoHeaderSize));
    if (ImageSize > 0)
        written += Accepted(stream->write(reinterpret_cast<const char*>(Pixels), ImageSize));
    if (written != int64_t{ImageSize} + kHeadersSize) {
        LastError = kIncompleteWrite;
        return false;
    }
    LastError.clear();
    return true;
}

bool TBDBitmapData::SaveToBitmap(QImage* bitmap) {
    if (!bitmap) {
        LastError = kNoBitmap;
        return false;
    }
    if (Width == 0 || Height == 0) {
        *bitmap = QImage();
        LastError.clear();
        return true;
    }
    // A bitmap that already has this size and format is filled in place, which spares a
    // fresh image's worth of untouched memory on every overlay show.
    QImage image;
    const bool reuse = bitmap->format() == QImage::Format_BGR888 && bitmap->width() == Width &&
                       bitmap->height() == Height;
    if (reuse)
        image = std::move(*bitmap);
    else
        image = QImage(Width, Height, QImage::Format_BGR888);
    if (image.isNull()) {
        LastError = kOutOfMemory;
        return false;
    }
    // QImage rows are top-down, the block's bottom-up; the fill bytes are not copied.
    const size_t rowBytes = static_cast<size_t>(Width) * 3;
    for (int32_t row = 0; row < Height; ++row)
        std::memcpy(image.scanLine(row), Pixels + static_cast<size_t>(Height - 1 - row) * RowStride,
                    rowBytes);
    *bitmap = std::move(image);
    LastError.clear();
    return true;
}

bool TBDBitmapData::CaptureDesktop(DesktopLayout* layout) {
    bool outOfMemory = false;
    const DesktopTargetFor targetFor = [&](int32_t width, int32_t height) -> BgrTarget {
        if (!SetSize(width, height)) {
            outOfMemory = true;
            return {};
        }
        return {Pixels, Width, Height, RowStride};
    };
    DesktopLayout found;
    const GrabStatus status = ScreenGrabber::Current().GrabDesktop(targetFor, &found);
    if (layout)
        *layout = std::move(found);
    if (outOfMemory) {
        LastError = kOutOfMemory;
        return false;
    }
    return ReportGrab(status);
}

bool TBDBitmapData::CaptureScreen(int32_t x, int32_t y, int32_t width, int32_t height) {
    // An origin off the screen falls back to 0, not to the nearest edge.
    if (x < 0 || x >= ScreenWidth)
        x = 0;
    if (y < 0 || y >= ScreenHeight)
        y = 0;
    if (width < 1)
        width = ScreenWidth - x;
    if (height < 1)
        height = ScreenHeight - y;
    if (!SetSize(width, height))
        return false;
    const BgrTarget target{Pixels, Width, Height, RowStride};
    return ReportGrab(ScreenGrabber::Current().Grab(x, y, target));
}

bool TBDBitmapData::ReportGrab(GrabStatus status) {
    switch (status) {
    case GrabStatus::Ok:
        LastError.clear();
        return true;
    case GrabStatus::ConvertFailed:
        LastError = kConvertFailed;
        return false;
    case GrabStatus::GrabFailed:
        break;
    }
    LastError = kGrabFailed;
    return false;
}
