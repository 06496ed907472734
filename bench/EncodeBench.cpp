// The selection encoder on a whole made-up desktop of 1920 x 1080 and 3840 x 2160, against
// its reference measured in the same run: plain libjpeg-turbo compressing the same pixels
// with the same settings into a kept buffer. Then the Base64 step alone and the form body
// of the resulting payload. All the work is in this process, so rates are per CPU second,
// which stays meaningful on a machine shared with other work.
#include "DesktopPicture.h"

#include "base/Base64.h"
#include "capture/BDBitmapData.h"
#include "capture/SelectionEncoder.h"
#include "ocr/ProviderTransport.h"

#include <benchmark/benchmark.h>

#include <cstdio>

#include <jpeglib.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// One painted capture per size for the whole run.
const TBDBitmapData& CaptureOfSize(int width, int height) {
    static std::map<std::pair<int, int>, std::unique_ptr<TBDBitmapData>> captures;
    auto& capture = captures[{width, height}];
    if (!capture) {
        capture = std::make_unique<TBDBitmapData>("");
        capture->SetSize(width, height);
        const std::vector<uint32_t> rgb = MakeDesktopPicture(width, height);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = capture->Pixels + size_t(height - 1 - y) * capture->RowStride;
            for (int x = 0; x < width; ++x) {
                const uint32_t colour = rgb[size_t(y) * width + x];
                row[3 * x + 0] = uint8_t(colour);
                row[3 * x + 1] = uint8_t(colour >> 8);
                row[3 * x + 2] = uint8_t(colour >> 16);
            }
        }
    }
    return *capture;
}

const std::string& PayloadOfSize(int width, int height) {
    static std::map<std::pair<int, int>, std::string> payloads;
    std::string& payload = payloads[{width, height}];
    if (payload.empty())
        payload = EncodeSelectionPayload(CaptureOfSize(width, height), 0, 0, width, height);
    return payload;
}

std::vector<uint8_t> JpegOfSize(int width, int height) {
    std::vector<uint8_t> jpeg;
    const std::string& payload = PayloadOfSize(width, height);
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t bits = 0;
    int count = 0;
    for (char c : payload) {
        const size_t value = alphabet.find(c);
        if (value == std::string::npos)
            continue; // line breaks and padding
        bits = bits << 6 | uint32_t(value);
        if (++count == 4) {
            jpeg.insert(jpeg.end(), {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)});
            bits = 0;
            count = 0;
        }
    }
    if (count == 2)
        jpeg.push_back(uint8_t(bits >> 4));
    if (count == 3)
        jpeg.insert(jpeg.end(), {uint8_t(bits >> 10), uint8_t(bits >> 2)});
    return jpeg;
}

void CountPixels(benchmark::State& state, int64_t pixels) {
    state.counters["pixels/s"] =
        benchmark::Counter(double(pixels), benchmark::Counter::kIsIterationInvariantRate);
    // Bytes of 24-bit picture taken in.
    state.SetBytesProcessed(state.iterations() * pixels * 3);
}

void BM_EncodeSelection(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const TBDBitmapData& capture = CaptureOfSize(width, height);
    std::string imageBase64;
    for (auto _ : state) {
        imageBase64 = EncodeSelectionPayload(capture, 0, 0, width, height);
        benchmark::DoNotOptimize(imageBase64.data());
    }
    CountPixels(state, int64_t(width) * height);
    state.counters["payload_bytes"] = double(imageBase64.size());
}

// The reference: libjpeg-turbo alone with the same settings on the same rows, its codec
// state and output buffer kept across iterations.
void BM_LibjpegReference(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const TBDBitmapData& capture = CaptureOfSize(width, height);
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned long capacity = static_cast<unsigned long>(width) * height * 3;
    auto* buffer = static_cast<unsigned char*>(std::malloc(capacity));
    std::vector<JSAMPROW> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = capture.Pixels + size_t(height - 1 - y) * capture.RowStride;
    unsigned long size = 0;
    for (auto _ : state) {
        unsigned char* out = buffer;
        size = capacity;
        jpeg_mem_dest(&compress, &out, &size);
        compress.image_width = JDIMENSION(width);
        compress.image_height = JDIMENSION(height);
        compress.input_components = 3;
        compress.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&compress);
        jpeg_set_quality(&compress, 95, TRUE);
        compress.dct_method = JDCT_FLOAT;
        jpeg_start_compress(&compress, TRUE);
        while (compress.next_scanline < compress.image_height)
            jpeg_write_scanlines(&compress, rows.data() + compress.next_scanline,
                                 compress.image_height - compress.next_scanline);
        jpeg_finish_compress(&compress);
        if (out != buffer) // libjpeg had to grow the buffer: not a like-for-like run
            state.SkipWithError("output buffer too small");
        benchmark::DoNotOptimize(out);
    }
    CountPixels(state, int64_t(width) * height);
    state.counters["jpeg_bytes"] = double(size);
    jpeg_destroy_compress(&compress);
    std::free(buffer);
}

// Base64 of the JPEG file of the whole screen, into a kept buffer and into a new string.
void BM_Base64EncodeTo(benchmark::State& state) {
    const std::vector<uint8_t> jpeg = JpegOfSize(int(state.range(0)), int(state.range(1)));
    std::string out(Base64EncodedLength(jpeg.size()), '\0');
    for (auto _ : state) {
        Base64EncodeTo(jpeg, out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(jpeg.size()));
    state.counters["text_bytes/s"] =
        benchmark::Counter(double(out.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Base64Encode(benchmark::State& state) {
    const std::vector<uint8_t> jpeg = JpegOfSize(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        std::string text = Base64Encode(jpeg);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(jpeg.size()));
}

// The recognition request's form body around the payload of the whole screen.
void BM_EncodeFormBodyOfPayload(benchmark::State& state) {
    const FormLines lines = {"access_token=24.6c5e8b2f0a9d.2592000.1712345678.282335-12345678",
                             "image=" + PayloadOfSize(int(state.range(0)), int(state.range(1))),
                             "detect_direction=true"};
    int64_t inputBytes = 0;
    for (const std::string& line : lines)
        inputBytes += int64_t(line.size());
    for (auto _ : state) {
        std::string body = EncodeFormBody(lines);
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(state.iterations() * inputBytes);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LibjpegReference)->Apply(Sizes);
BENCHMARK(BM_EncodeSelection)->Apply(Sizes);
BENCHMARK(BM_Base64EncodeTo)->Apply(Sizes);
BENCHMARK(BM_Base64Encode)->Apply(Sizes);
BENCHMARK(BM_EncodeFormBodyOfPayload)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
