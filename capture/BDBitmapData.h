#pragma once

#include <cstdint>
#include <string>

class QIODevice;
class QImage;

// Size of the primary screen in pixels, read once at program start by
// InitScreenMetrics() and never refreshed.
extern int32_t ScreenWidth;
extern int32_t ScreenHeight;

// Reads the primary screen's size from the current screen grabber into ScreenWidth and
// ScreenHeight. Called once at start, before any window exists.
void InitScreenMetrics();

// One 24-bit device-independent pixel image in a raw memory block: rows bottom-up, each
// row Width pixels of blue, green, red followed by RowPadding fill bytes, so every row
// starts at a multiple of 4 bytes. Every operation reports failure by a false result and
// a readable text in LastError.
class TBDBitmapData {
public:
    explicit TBDBitmapData(std::string name);
    ~TBDBitmapData();
    TBDBitmapData(const TBDBitmapData&) = delete;
    TBDBitmapData& operator=(const TBDBitmapData&) = delete;

    bool SetSize(int32_t width, int32_t height);
    void Clear();
    // Writes a complete BMP file image at the stream's current position.
    bool SaveToStream(QIODevice* stream);
    // Loads the image into `bitmap` (24-bit pixels, same size and colours).
    bool SaveToBitmap(QImage* bitmap);
    // Grabs a rectangle of the primary screen: origin (x, y), then size.
    bool CaptureScreen(int32_t x, int32_t y, int32_t width, int32_t height);

    std::string Name;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t TransparentColor = -1;
    int32_t RowStride = 0;
    int32_t RowPadding = 0;
    int32_t ImageSize = 0;
    int32_t Capacity = 0;
    uint8_t* Pixels = nullptr;
    std::string LastError;
};
