// The local provider's image decoder, on any bytes a client may send as its picture.
//
// Properties:
// - a picture that decodes has sides within the limits and one grey byte per pixel;
// - a refusal says why;
// - a well-formed BMP or PNG header that announces a side outside the limits is a size
//   error, told from the header before any pixel is read (a picture of 30000 x 30000 pixels
//   must not be decoded to find out), when the file is long enough to be a picture at all:
//   its headers whole, and for a PNG room for the closing IEND chunk.

#include "fuzz/FuzzCheck.h"
#include "recognition/ImageDecoder.h"

#include <leptonica/allheaders.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

struct Size {
    std::int64_t width;
    std::int64_t height;
};

std::uint32_t LittleEndian(std::string_view bytes, std::size_t at, std::size_t length) {
    std::uint32_t value = 0;
    for (std::size_t i = length; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint32_t BigEndian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The size in a BMP's info header of a plain picture (one plane, a common depth, no
// compression) whose headers are whole.
std::optional<Size> BmpHeaderSize(std::string_view bytes) {
    if (bytes.size() < 34 || bytes.substr(0, 2) != "BM")
        return std::nullopt;
    const std::uint32_t headerSize = LittleEndian(bytes, 14, 4);
    const std::uint32_t planes = LittleEndian(bytes, 26, 2);
    const std::uint32_t depth = LittleEndian(bytes, 28, 2);
    const std::uint32_t compression = LittleEndian(bytes, 30, 4);
    const bool plain = bytes.size() >= 14 + headerSize &&
                       (headerSize == 40 || headerSize == 108 || headerSize == 124) &&
                       planes == 1 && compression == 0 &&
                       (depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32);
    const auto width = static_cast<std::int32_t>(LittleEndian(bytes, 18, 4));
    const auto height = static_cast<std::int32_t>(LittleEndian(bytes, 22, 4));
    if (!plain || width <= 0 || height == 0 || height == INT32_MIN)
        return std::nullopt;
    return Size{width, std::abs(height)}; // a negative height is a picture stored top down
}

std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// The size in a PNG's first chunk, when that is a valid IHDR with its checksum and the file
// has room for the closing chunk (12 bytes).
std::optional<Size> PngHeaderSize(std::string_view bytes) {
    if (bytes.size() < 33 + 12 || bytes.substr(0, 8) != "\x89PNG\r\n\x1A\n" ||
        BigEndian(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR" ||
        BigEndian(bytes, 29) != Crc32(bytes.substr(12, 17)))
        return std::nullopt;
    const std::uint32_t width = BigEndian(bytes, 16);
    const std::uint32_t height = BigEndian(bytes, 20);
    const int depth = static_cast<unsigned char>(bytes[24]);
    const int colour = static_cast<unsigned char>(bytes[25]);
    const bool depthFits = colour == 0
                               ? depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
                           : colour == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
                           : colour == 2 || colour == 4 || colour == 6 ? depth == 8 || depth == 16
                                                                       : false;
    if (!depthFits || bytes[26] != 0 || bytes[27] != 0 || (bytes[28] != 0 && bytes[28] != 1) ||
        width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return std::nullopt;
    return Size{width, height};
}

bool SideInRange(std::int64_t side) {
    return side >= kMinImageSide && side <= kMaxImageSide;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setMsgSeverity(L_SEVERITY_NONE); // Leptonica's complaints about bad data are expected here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const DecodedImage decoded = DecodeImage(bytes);
    if (decoded.problem == ImageProblem::None) {
        const GrayImage& image = decoded.image;
        CheckProperty(SideInRange(image.width) && SideInRange(image.height),
                      "a decoded picture has a side outside the limits");
        CheckProperty(image.pixels.size() == static_cast<std::size_t>(image.width) * image.height,
                      "a decoded picture has not one byte per pixel");
    } else {
        CheckProperty(!decoded.detail.empty(), "a refused picture without a reason");
    }
    std::optional<Size> announced = BmpHeaderSize(bytes);
    if (!announced)
        announced = PngHeaderSize(bytes);
    if (announced && (!SideInRange(announced->width) || !SideInRange(announced->height)))
        CheckProperty(decoded.problem == ImageProblem::BadSize,
                      "a header that announces a side outside the limits is not a size error");
    return 0;
}
