#include "capture/JpegEncoder.h"

#include "capture/CodecError.h"

// jpeglib.h uses FILE and size_t without including their headers.
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo with its colour space extensions (JCS_EXT_BGR) is needed"
#endif

namespace {

constexpr int kQuality = 95;
// libjpeg's own row batch of a 2 × 2 sampled picture is 16 rows.
constexpr JDIMENSION kRowsPerBatch = 16;
constexpr size_t kMinimumOutput = 64 * 1024;
constexpr size_t kMaximumFirstGuess = size_t{64} * 1024 * 1024;

// libjpeg ends a failed call through error_exit, which must not return. It jumps back to
// the setjmp of the call in progress with the codec's message; C++ exceptions are not
// thrown through libjpeg's C frames.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JumpOut(j_common_ptr common) {
    auto* errors = reinterpret_cast<ErrorManager*>(common->err);
    (*common->err->format_message)(common, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings (for example of a corrupt input) do not arise in compression; none reaches stderr.
void DropMessage(j_common_ptr) {}

} // namespace

struct JpegEncoder::Codec {
    jpeg_compress_struct compress{};
    ErrorManager errors{};
    jpeg_destination_mgr destination{};
    bool created = false;
    // The output buffer, kept and grown across pictures. Not cleared: libjpeg writes every
    // byte that is read back.
    std::unique_ptr<uint8_t[]> output;
    size_t capacity = 0;
    size_t length = 0;
    size_t wantedCapacity = 0;

    Codec() = default;
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    ~Codec() {
        if (created)
            jpeg_destroy_compress(&compress);
    }

    static Codec& Of(j_compress_ptr compress) {
        return *static_cast<Codec*>(compress->client_data);
    }
};

namespace {

void StartOutput(j_compress_ptr compress) {
    JpegEncoder::Codec& codec = JpegEncoder::Codec::Of(compress);
    if (codec.capacity < codec.wantedCapacity) {
        codec.output.reset(new (std::nothrow) uint8_t[codec.wantedCapacity]);
        codec.capacity = codec.output ? codec.wantedCapacity : 0;
        if (!codec.output)
            ERREXIT1(compress, JERR_OUT_OF_MEMORY, 1);
    }
    compress->dest->next_output_byte = codec.output.get();
    compress->dest->free_in_buffer = codec.capacity;
}

// Called when the whole buffer is full: doubles it, keeping what is written.
boolean GrowOutput(j_compress_ptr compress) {
    JpegEncoder::Codec& codec = JpegEncoder::Codec::Of(compress);
    const size_t used = codec.capacity;
    const size_t grown = used * 2;
    std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[grown]);
    if (!larger)
        ERREXIT1(compress, JERR_OUT_OF_MEMORY, 2);
    std::memcpy(larger.get(), codec.output.get(), used);
    codec.output = std::move(larger);
    codec.capacity = grown;
    compress->dest->next_output_byte = codec.output.get() + used;
    compress->dest->free_in_buffer = grown - used;
    return TRUE;
}

void FinishOutput(j_compress_ptr compress) {
    JpegEncoder::Codec& codec = JpegEncoder::Codec::Of(compress);
    codec.length = codec.capacity - compress->dest->free_in_buffer;
}

// The jump target of libjpeg's errors. Nothing with a destructor lives in this frame, and
// no local changed after setjmp is read after the jump, so the jump back skips nothing.
bool CreateCompressor(JpegEncoder::Codec* codec) {
    j_compress_ptr compress = &codec->compress;
    compress->err = jpeg_std_error(&codec->errors.base);
    codec->errors.base.error_exit = JumpOut;
    codec->errors.base.output_message = DropMessage;
    if (setjmp(codec->errors.jump))
        return false;
    jpeg_create_compress(compress);
    codec->created = true;
    compress->client_data = codec;
    codec->destination.init_destination = StartOutput;
    codec->destination.empty_output_buffer = GrowOutput;
    codec->destination.term_destination = FinishOutput;
    compress->dest = &codec->destination;
    return true;
}

// Same rules as CreateCompressor. After an error the compressor is reset for the next
// picture (jpeg_abort_compress keeps the struct and its settings storage).
bool Compress(JpegEncoder::Codec* codec, const BgrRows* rows) {
    j_compress_ptr compress = &codec->compress;
    if (setjmp(codec->errors.jump)) {
        jpeg_abort_compress(compress);
        return false;
    }
    compress->image_width = static_cast<JDIMENSION>(rows->width);
    compress->image_height = static_cast<JDIMENSION>(rows->height);
    compress->input_components = 3;
    // The rows go in as they lie: blue, green, red.
    compress->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(compress);
    jpeg_set_quality(compress, kQuality, TRUE);
    compress->dct_method = JDCT_FLOAT;
    jpeg_start_compress(compress, TRUE);

    JSAMPROW batch[kRowsPerBatch];
    while (compress->next_scanline < compress->image_height) {
        const JDIMENSION first = compress->next_scanline;
        const JDIMENSION count = std::min(kRowsPerBatch, compress->image_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            batch[i] = const_cast<JSAMPROW>(rows->topRow +
                                            static_cast<ptrdiff_t>(first + i) * rows->rowStep);
        jpeg_write_scanlines(compress, batch, count);
    }
    jpeg_finish_compress(compress);
    return true;
}

// A first buffer of about a byte a pixel holds a quality-95 screen picture, which mostly
// needs less; pages that are never written cost nothing.
size_t FirstGuess(const BgrRows& rows) {
    if (rows.width <= 0 || rows.height <= 0)
        return kMinimumOutput;
    const size_t pixels = size_t(rows.width) * size_t(rows.height);
    return std::clamp(pixels + kMinimumOutput, kMinimumOutput, kMaximumFirstGuess);
}

} // namespace

JpegEncoder::JpegEncoder() : codec_(std::make_unique<Codec>()) {
    if (!CreateCompressor(codec_.get()))
        throw CodecError(codec_->errors.message);
}

JpegEncoder::~JpegEncoder() = default;

std::span<const uint8_t> JpegEncoder::Encode(const BgrRows& rows) {
    codec_->wantedCapacity = std::max(codec_->capacity, FirstGuess(rows));
    codec_->length = 0;
    if (!Compress(codec_.get(), &rows))
        throw CodecError(codec_->errors.message);
    return {codec_->output.get(), codec_->length};
}
