#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class TBDBitmapData;

// A failure of the JPEG codec while encoding a selection.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Crops the rectangle (left, top) to (right, bottom), right and bottom exclusive, out of
// the capture, compresses it as a quality-95 baseline JPEG and returns the file as Base64
// text with CR LF after every 76 characters. Throws CodecError when the codec fails.
std::string EncodeSelectionPayload(const TBDBitmapData& capture, int32_t left, int32_t top,
                                   int32_t right, int32_t bottom);
