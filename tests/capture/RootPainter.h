#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Paints the root window of an X display directly with Xlib, so that a capture of it can be
// compared with what was painted. Xlib headers stay in the .cpp (their macros clash with
// the test framework's names).
class RootPainter {
public:
    explicit RootPainter(const std::string& display);
    ~RootPainter();
    RootPainter(const RootPainter&) = delete;
    RootPainter& operator=(const RootPainter&) = delete;

    int Width() const;
    int Height() const;
    int Depth() const;

    // Fills a rectangle with a raw pixel value of the screen's format.
    void Fill(int x, int y, int width, int height, unsigned long pixel);
    // Puts 0xRRGGBB pixels, top-down rows, onto a 24-bit screen.
    void Put(int x, int y, int width, int height, const std::vector<uint32_t>& rgb);
    // Declares a RandR monitor that is primary (no output behind it).
    void AddPrimaryMonitor(int x, int y, int width, int height);
    // Waits until the server has done everything asked so far.
    void Sync();

private:
    struct State;
    State* state_;
};

// Runs `action` with a marker error handler installed in Xlib and tells whether that handler
// is still the installed one afterwards.
bool KeepsXlibErrorHandler(const std::function<void()>& action);

// A display name on which no X server listens.
std::string UnusedDisplayName();
