// EncodeFormBody on a recognition request of about 1 MB: the image payload as the
// selection encoder makes it (Base64 text, CR LF after every 76 characters).
#include "ocr/FormEncoding.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

std::string MakeBase64Payload(std::size_t encodedChars) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 generator(95);
    std::uniform_int_distribution<int> pick(0, 63);
    std::string payload;
    payload.reserve(encodedChars + encodedChars / 38 + 4);
    for (std::size_t i = 0; i < encodedChars; ++i) {
        payload += kAlphabet[pick(generator)];
        if ((i + 1) % 76 == 0)
            payload += "\r\n";
    }
    payload += "==";
    return payload;
}

void BM_EncodeFormBody(benchmark::State& state) {
    const FormLines lines = {"access_token=24.6c5e8b2f0a9d.2592000.1712345678.282335-12345678",
                             "image=" + MakeBase64Payload(static_cast<std::size_t>(state.range(0))),
                             "detect_direction=true"};
    std::size_t inputBytes = 0;
    for (const std::string& line : lines)
        inputBytes += line.size();

    for (auto _ : state) {
        std::string body = EncodeFormBody(lines);
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
    }
    // Bytes of form lines turned into body per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputBytes));
    state.counters["body_bytes"] = static_cast<double>(EncodeFormBody(lines).size());
}

BENCHMARK(BM_EncodeFormBody)->Arg(1 << 20)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
