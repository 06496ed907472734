#pragma once

// JPEG files in tests, read and written with libjpeg the plain way.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A JPEG file read back with libjpeg.
struct DecodedJpeg {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // top-down rows of red, green, blue, no padding

    // What the header said.
    bool sawJfif = false;
    int jfifMajor = 0, jfifMinor = 0, densityUnit = -1, xDensity = 0, yDensity = 0;
    bool sawAdobe = false;
    bool progressive = false;
    bool arithmetic = false;
    int components = 0;
    int colourSpace = 0; // J_COLOR_SPACE of the file
    int restartInterval = 0;
    struct Component {
        int id, h, v, quantTable;
    };
    std::vector<Component> componentInfo;
    // Natural order, as libjpeg keeps them.
    std::vector<std::vector<int>> quantTables;

    // Red, green, blue at (x, y).
    const uint8_t* At(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};

DecodedJpeg DecodeJpeg(std::span<const uint8_t> file);

// The image payload read back: its Base64 text decoded (by base/'s decoder, which the
// provider uses), then the JPEG file. Not ok, with the reason, when either step fails.
DecodedJpeg DecodePayloadJpeg(const std::string& payload);

// Compresses top-down red-green-blue rows with libjpeg the plain way: its defaults, quality
// 95 with forced baseline, the float DCT. What the program's encoder must match byte for
// byte when given the same pixels as blue-green-red.
std::vector<uint8_t> ReferenceJpeg(const std::vector<uint8_t>& rgb, int width, int height);

// The markers of a file up to and including SOS, then the last marker (EOI), with their
// payloads (without the length field).
struct Marker {
    uint8_t code;
    std::vector<uint8_t> payload;
};
std::vector<Marker> ReadMarkers(std::span<const uint8_t> file);
