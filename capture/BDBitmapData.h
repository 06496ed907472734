#pragma once

#include "capture/ScreenGrabber.h"

#include <cstdint>
#include <string>

class DesktopLayout;
class QIODevice;
class QImage;

// Size of the primary screen in pixels, read once at program start by
// InitScreenMetrics() and never refreshed.
extern int32_t ScreenWidth;
extern int32_t ScreenHeight;

// Reads the primary screen's size into ScreenWidth and ScreenHeight: from the current screen
// grabber once one has been made, else from Qt's primary screen (its size times its device
// pixel ratio, the monitor the grabber would name), so that the program's start opens no
// connection for a grabber that only the first capture needs. Called once at start, before
// any window exists.
void InitScreenMetrics();

// One 24-bit device-independent pixel image in a raw memory block: rows bottom-up, each
// row Width pixels of blue, green, red followed by RowPadding fill bytes, so every row
// starts at a multiple of 4 bytes. Every operation reports failure by a false result and
// a readable text in LastError (UTF-8); none of them throws.
//
// The block only grows: a smaller or equal size reuses it, and only Clear releases it.
// Capacity >= ImageSize holds at all times.
class TBDBitmapData {
public:
    explicit TBDBitmapData(std::string name);
    ~TBDBitmapData();
    TBDBitmapData(const TBDBitmapData&) = delete;
    TBDBitmapData& operator=(const TBDBitmapData&) = delete;

    // Lays the image out for width × height pixels. The same size returns at once with the
    // pixels kept; a size within Capacity reuses the block without clearing it. Sizes that
    // cannot be laid out (negative, or RowStride × height beyond a 32-bit signed number)
    // and a block that cannot be allocated fail with "内存不足！"; the object is then
    // 0 × 0 (Width, Height, RowStride, RowPadding and ImageSize 0), keeping its old block
    // when the size was refused before any allocation and holding none when the
    // allocation itself failed.
    bool SetSize(int32_t width, int32_t height);
    // Releases the block; every size field 0, TransparentColor -1, LastError empty.
    void Clear();
    // Writes a complete BMP file image (54 bytes of headers, then the rows as they lie in
    // the block) at the stream's current position. A stream that accepts fewer bytes keeps
    // what it took and the result is false with "写入的数据不完整！".
    bool SaveToStream(QIODevice* stream);
    // Loads the image into `bitmap`: a QImage of Format_BGR888 (24 bits a pixel) of the
    // same size and pixels, the same image as the BMP of SaveToStream would give; an empty
    // object gives a null image. QImage has no transparent colour to set, which matches
    // TransparentColor -1 (not transparent). On failure the bitmap is not touched.
    bool SaveToBitmap(QImage* bitmap);
    // Grabs a rectangle of the primary screen: origin (x, y), then size. An origin off the
    // screen falls back to 0; a width or height below 1 reaches to the screen's edge. No
    // other bound is applied: a rectangle that reaches past the edge of the desktop makes
    // the grab fail with "截图失败！", and a screen whose pixels cannot be turned into
    // 24-bit colour fails with "提取数据失败！". After a failed grab the object keeps the
    // new size and its pixels are unspecified.
    bool CaptureScreen(int32_t x, int32_t y, int32_t width, int32_t height);
    // Grabs the whole desktop, every monitor, into the image (sized to the picture) and
    // tells in `layout` where each monitor lies in it: the X11 root window at the monitors'
    // own pixels, or the desktop portal's picture at its scale. Fails as CaptureScreen does
    // ("内存不足！", "截图失败！", "提取数据失败！"); the layout is then what was found
    // before the failure, empty when nothing was.
    bool CaptureDesktop(DesktopLayout* layout);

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

private:
    void MakeEmptySize();
    // LastError and the result for a grab's outcome.
    bool ReportGrab(GrabStatus status);
};
