#pragma once

#include <string>
#include <string_view>
#include <vector>

// The picture formats the recognition endpoint accepts, told apart by their first bytes.
enum class ImageFormat { Unknown, Jpeg, Png, Bmp };

ImageFormat DetectImageFormat(std::string_view bytes);

// An 8-bit grey picture, rows top to bottom without padding.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// Why a picture could not be used.
enum class ImageProblem {
    None,
    UnknownFormat, // not JPEG, PNG or BMP
    Corrupt,       // the format is known but the data does not decode
    BadSize,       // a side under kMinImageSide or over kMaxImageSide pixels
};

constexpr int kMinImageSide = 15;
constexpr int kMaxImageSide = 4096;

struct DecodedImage {
    ImageProblem problem = ImageProblem::None;
    std::string detail; // what went wrong, for the error reply
    GrayImage image;
};

// Decodes a JPEG (with libjpeg-turbo), PNG or BMP picture (with Leptonica) to grey. The
// size is checked from the header, before any pixel is decoded.
DecodedImage DecodeImage(std::string_view bytes);
