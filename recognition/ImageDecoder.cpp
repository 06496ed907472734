#include "recognition/ImageDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include <jpeglib.h>
#include <leptonica/allheaders.h>

namespace {

bool StartsWith(std::string_view bytes, std::string_view magic) {
    return bytes.substr(0, magic.size()) == magic;
}

bool SideInRange(long long side) {
    return side >= kMinImageSide && side <= kMaxImageSide;
}

DecodedImage Failure(ImageProblem problem, std::string detail) {
    DecodedImage result;
    result.problem = problem;
    result.detail = std::move(detail);
    return result;
}

DecodedImage SizeFailure(long long width, long long height) {
    return Failure(ImageProblem::BadSize,
                   "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels; each side must be " + std::to_string(kMinImageSide) + " to " +
                       std::to_string(kMaxImageSide));
}

// libjpeg reports a fatal error by calling error_exit, which must not return. It jumps
// back to the decoding function, which then releases the decompressor.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpOnJpegError(j_common_ptr info) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings about damaged but readable data are not printed: the picture is still used.
void IgnoreJpegMessage(j_common_ptr) {}

enum class JpegOutcome { Decoded, Failed, BadSize };

struct JpegJob {
    const unsigned char* data;
    unsigned long size;
    GrayImage* image;
    int width;
    int height;
    JpegErrorManager errors;
};

// Runs the decompressor. Only plain data lives in this frame, so the jump back from
// error_exit skips no destructor; the pixel buffer belongs to the caller's frame.
JpegOutcome RunJpegDecompressor(JpegJob& job) {
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&job.errors.base);
    job.errors.base.error_exit = JumpOnJpegError;
    job.errors.base.output_message = IgnoreJpegMessage;
    if (setjmp(job.errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return JpegOutcome::Failed;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, job.data, job.size);
    jpeg_read_header(&info, TRUE);
    job.width = static_cast<int>(info.image_width);
    job.height = static_cast<int>(info.image_height);
    if (!SideInRange(job.width) || !SideInRange(job.height)) {
        jpeg_destroy_decompress(&info);
        return JpegOutcome::BadSize;
    }
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    job.image->width = static_cast<int>(info.output_width);
    job.image->height = static_cast<int>(info.output_height);
    job.image->pixels.resize(static_cast<std::size_t>(info.output_width) * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = job.image->pixels.data() +
                       static_cast<std::size_t>(info.output_scanline) * info.output_width;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return JpegOutcome::Decoded;
}

DecodedImage DecodeJpeg(std::string_view bytes) {
    DecodedImage result;
    JpegJob job{};
    job.data = reinterpret_cast<const unsigned char*>(bytes.data());
    job.size = static_cast<unsigned long>(bytes.size());
    job.image = &result.image;
    switch (RunJpegDecompressor(job)) {
    case JpegOutcome::Decoded:
        return result;
    case JpegOutcome::BadSize:
        return SizeFailure(job.width, job.height);
    case JpegOutcome::Failed:
        break;
    }
    return Failure(ImageProblem::Corrupt,
                   std::string("the JPEG data does not decode: ") + job.errors.message);
}

// The sides a well-formed BMP header gives, read here because Leptonica refuses to read
// the header of a very large picture at all, which would make it a format error. After
// the 14 bytes of the file header comes either the old core header (12 bytes, sides of
// 16 bits) or one of the later ones (sides of 32 bits, a negative height for rows top to
// bottom, while a negative width is malformed); either has one plane and a known number
// of bits per pixel.
std::optional<std::pair<long long, long long>> BmpSides(std::string_view bytes) {
    const auto little = [&bytes](std::size_t at, std::size_t size) {
        std::uint32_t value = 0;
        for (std::size_t i = size; i-- > 0;)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    const auto knownDepth = [](std::uint32_t bits) {
        return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    };
    if (bytes.size() < 18)
        return std::nullopt;
    const std::uint32_t headerSize = little(14, 4);
    if (headerSize == 12) {
        if (bytes.size() < 26 || little(22, 2) != 1 || !knownDepth(little(24, 2)))
            return std::nullopt;
        return std::pair<long long, long long>(little(18, 2), little(20, 2));
    }
    constexpr std::uint32_t kInfoHeaderSizes[] = {40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(kInfoHeaderSizes), std::end(kInfoHeaderSizes), headerSize) ==
            std::end(kInfoHeaderSizes) ||
        bytes.size() < 30 || little(26, 2) != 1 || !knownDepth(little(28, 2)))
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(little(18, 4));
    const auto height = static_cast<std::int32_t>(little(22, 4));
    if (width < 0)
        return std::nullopt;
    return std::pair<long long, long long>(width, std::llabs(static_cast<long long>(height)));
}

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixHandle = std::unique_ptr<PIX, PixDeleter>;

// PNG and BMP go through Leptonica, which Tesseract is built on.
DecodedImage DecodeWithLeptonica(std::string_view bytes, const char* formatName) {
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = 0, width = 0, height = 0, bitsPerSample = 0, samplesPerPixel = 0;
    if (pixReadHeaderMem(data, bytes.size(), &format, &width, &height, &bitsPerSample,
                         &samplesPerPixel, nullptr) != 0)
        return Failure(ImageProblem::Corrupt,
                       std::string("the ") + formatName + " header does not decode");
    if (!SideInRange(width) || !SideInRange(height))
        return SizeFailure(width, height);
    const PixHandle pix(pixReadMem(data, bytes.size()));
    if (!pix)
        return Failure(ImageProblem::Corrupt,
                       std::string("the ") + formatName + " data does not decode");
    const PixHandle gray(pixConvertTo8(pix.get(), FALSE));
    if (!gray)
        return Failure(ImageProblem::Corrupt,
                       std::string("the ") + formatName + " picture has no grey form");
    DecodedImage result;
    result.image.width = static_cast<int>(pixGetWidth(gray.get()));
    result.image.height = static_cast<int>(pixGetHeight(gray.get()));
    result.image.pixels.resize(static_cast<std::size_t>(result.image.width) * result.image.height);
    const l_int32 wordsPerLine = pixGetWpl(gray.get());
    const l_uint32* lines = pixGetData(gray.get());
    unsigned char* out = result.image.pixels.data();
    // Leptonica keeps pixels in 32-bit words; GET_DATA_BYTE knows their byte order.
    for (int y = 0; y < result.image.height; ++y) {
        const l_uint32* line = lines + static_cast<std::ptrdiff_t>(y) * wordsPerLine;
        for (int x = 0; x < result.image.width; ++x)
            *out++ = static_cast<unsigned char>(GET_DATA_BYTE(line, x));
    }
    return result;
}

} // namespace

ImageFormat DetectImageFormat(std::string_view bytes) {
    if (StartsWith(bytes, "\xFF\xD8\xFF"))
        return ImageFormat::Jpeg;
    if (StartsWith(bytes, "\x89PNG\r\n\x1A\n"))
        return ImageFormat::Png;
    if (StartsWith(bytes, "BM") && bytes.size() >= 26)
        return ImageFormat::Bmp;
    return ImageFormat::Unknown;
}

DecodedImage DecodeImage(std::string_view bytes) {
    switch (DetectImageFormat(bytes)) {
    case ImageFormat::Jpeg:
        return DecodeJpeg(bytes);
    case ImageFormat::Png:
        return DecodeWithLeptonica(bytes, "PNG");
    case ImageFormat::Bmp:
        if (const auto sides = BmpSides(bytes);
            sides && (!SideInRange(sides->first) || !SideInRange(sides->second)))
            return SizeFailure(sides->first, sides->second);
        return DecodeWithLeptonica(bytes, "BMP");
    case ImageFormat::Unknown:
        break;
    }
    return Failure(ImageProblem::UnknownFormat, "the picture is not JPEG, PNG or BMP");
}
