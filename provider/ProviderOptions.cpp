/*
 * Parses the provider's command line into ProviderOptions and builds its help text. Parse walks
 * the arguments once and accepts each flag as "--flag value" or "--flag=value". It checks each
 * value as it goes and returns the first error message, or an empty string when all is well; a
 * repeated flag overwrites the earlier value. Usage embeds LimitsText, which takes its figures
 * from a default ProviderServerSettings and from ProviderServer's constants, so the help follows
 * those values. EffectiveThreads resolves an unset thread count from the hardware.
 */
#include "provider/ProviderOptions.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "provider/ProviderServer.h"

namespace {

// std::from_chars accepts an optional minus sign but no plus sign or leading blanks, and it must
// consume the whole text. So "80x" fails on stop, "-1" parses but falls below the 0 or 1 the
// callers pass as low, and a number beyond long long gives an error.
bool ParseNumber(const std::string& text, long long low, long long high, long long& number) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return !text.empty() && error == std::errc() && stop == end && number >= low && number <= high;
}

std::string Seconds(std::chrono::milliseconds time) {
    const long long ms = time.count();
    // Whole seconds print as seconds and anything else stays in milliseconds: 5000 gives "5 s",
    // and 1500 gives "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string Bytes(std::uint64_t bytes) {
    // Exactly one MiB prints as the bare unit, so the text reads "1 s per MiB".
    if (bytes == 1024 * 1024)
        return "MiB";
    // Other whole MiB counts print as MiB (8388608 gives "8 MiB"); the rest print as KiB,
    // truncated (1572864 gives "1536 KiB").
    return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                      : std::to_string(bytes / 1024) + " KiB";
}

// The bounds that keep slow or greedy clients from holding the provider up, from the
// server's own defaults.
std::string LimitsText() {
    // A default-constructed settings object supplies the numbers, so the help text keeps no copy
    // of them.
    const ProviderServerSettings defaults;
    const ConnectionLimits& limits = defaults.connectionLimits;
    return "Limits, so that slow or greedy clients cannot hold the provider up:\n"
           "  a connection has " +
           Seconds(limits.handshake) + " for its TLS handshake and " + Seconds(limits.requestHead) +
           " for each request head; a\n  body " + Seconds(limits.bodyBase) + " plus 1 s per " +
           Bytes(limits.bodyBytesPerSecond) + " announced; a reply " + Seconds(limits.reply) +
           "; a kept-alive connection\n  is closed after " + Seconds(limits.keepAliveIdle) +
           " without a request; " + std::to_string(limits.connections) +
           " connections are served at once.\n  Bodies over " +
           Bytes(ProviderServer::kMaxBodyBytes) + " are refused (status 413). Bodies over " +
           Bytes(ProviderServer::kSmallBodyBytes) + " take " + Bytes(defaults.bodyMemoryBudget) +
           "\n  at most at once: one that does not fit is refused before it is read (status\n"
           "  503, \"temporarily_unavailable\").\n"
           "  Recognitions run N at a time (--threads); with " +
           std::to_string(ProviderServer::kWaitingRecognitionsPerWorker) +
           " per thread waiting, the\n"
           "  next is answered with error_code 18 (\"Open api qps request limit reached\").\n";
}

} // namespace

bool IsLoopbackAddress(const std::string& address) {
    if (address == "localhost")
        return true;
    in_addr ipv4{};
    if (inet_pton(AF_INET, address.c_str(), &ipv4) == 1)
        return (ntohl(ipv4.s_addr) >> 24) == 127;
    in6_addr ipv6{};
    return inet_pton(AF_INET6, address.c_str(), &ipv6) == 1 && IN6_IS_ADDR_LOOPBACK(&ipv6);
}

bool IsAddressOrLocalhost(const std::string& address) {
    // One in6_addr serves as the output buffer for both tries, since it is large enough for an
    // IPv4 address; only whether the text parses matters. No name other than localhost is
    // accepted.
    in6_addr any{};
    return address == "localhost" || inet_pton(AF_INET, address.c_str(), &any) == 1 ||
           inet_pton(AF_INET6, address.c_str(), &any) == 1;
}

std::string ProviderOptions::Usage() {
    return "usage: ocrsnap-provider [--address ADDRESS] [--port PORT] [--data-dir FOLDER]\n"
           "                        [--threads N] [--ready-file FILE] [--ppocr-dir FOLDER]\n"
           "                        [--verbose] [--cert FILE --key FILE]\n"
           "A stand-in for the cloud OCR provider: HTTPS, text recognition with\n"
           "Tesseract (chi_sim+eng); lines of Chinese are read again with PaddleOCR's\n"
           "PP-OCRv4 recogniser when its model is at hand.\n"
           "  --address ADDRESS  address of this machine to listen on, or localhost\n"
           "                     (default 127.0.0.1; 0.0.0.0 or :: for every one)\n"
           "  --port PORT        port to listen on, 0 for any free one (default 8443)\n"
           "  --data-dir FOLDER  where the certificates and keys are kept\n"
           "                     (default ${XDG_DATA_HOME:-~/.local/share}/ocrsnap/provider)\n"
           "  --threads N        recognitions at a time, 1 to 16 (default: one per core)\n"
           "  --ready-file FILE  once listening, write the program's settings to FILE\n"
           "                     (owner-only), one NAME=value line each:\n"
           "                     OCRSNAP_PROVIDER_HOST, OCRSNAP_CA_FILE,\n"
           "                     OCRSNAP_DEFAULT_API_KEY, OCRSNAP_DEFAULT_SECRET_KEY\n"
           "  --ppocr-dir FOLDER the PP-OCR model (ch_PP-OCRv4_rec.onnx, ppocr_keys_v1.txt)\n"
           "                     (default: ppocr/ beside the program, else\n"
           "                     ../share/ocrsnap/ppocr from it); without it, Tesseract alone\n"
           "  --cert FILE        serve this certificate chain (PEM, the server's first)\n"
           "  --key FILE         with this private key (PEM, without a passphrase),\n"
           "                     instead of the certificate of the provider's own CA\n"
           "                     (then OCRSNAP_CA_FILE in the ready file is empty: the\n"
           "                     program trusts the system's CA store)\n"
           "  --verbose          print one line per request on stderr\n"
           "Key pairs: keys.env in the data folder holds the default one; clients.conf\n"
           "beside it (owner-only) may hold more, one line each, fields apart by blanks:\n"
           "  NAME API_KEY SECRET_KEY      (\"#\" starts a comment line)\n"
           "a name of letters, digits and -_.@, keys of 16 to 128 letters, digits and -_.\n"
           "SIGHUP reads clients.conf again without dropping connections; the tokens of a\n"
           "pair no longer there are refused from then on (error_code 110). Tokens are\n"
           "signed with token.key of the data folder and hold for 30 days on every\n"
           "provider that has a copy of the folder, also after restarts.\n"
           "GET /healthz answers 200 \"ok\" while recognitions are taken, else 503;\n"
           "GET /metrics gives the provider's figures in the Prometheus text format.\n" +
           LimitsText() +
           "A recognition that takes longer than 60 seconds is given up and answered with\n"
           "error_code 216630 (\"recognize error\").\n";
}

std::string ProviderOptions::Parse(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) {
        std::string flag = argv[i];
        std::string value;
        bool hasValue = false;
        // Both "--port 8443" and "--port=8443".
        if (const std::size_t equals = flag.find('=');
            flag.starts_with("--") && equals != std::string::npos) {
            // Only flags that begin with -- are split at '='. So "-h=1" stays whole and ends as an
            // unknown argument, and "--address=" yields an empty value that is then judged like
            // any other.
            value = flag.substr(equals + 1);
            flag = flag.substr(0, equals);
            hasValue = true;
        }
        // Uses the value after '=' when there was one, and otherwise consumes the next argument
        // whatever it looks like ("--data-dir --verbose" sets the folder to "--verbose"). It
        // returns false only when the arguments run out.
        const auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        long long number = 0;
        if (flag == "--help" || flag == "-h" || flag == "--verbose") {
            // The switches refuse an attached value, so "--verbose=1" is an error rather than
            // being ignored.
            if (hasValue)
                return flag + " takes no value";
            (flag == "--verbose" ? verbose : help) = true;
        } else if (flag == "--address") {
            if (!takeValue())
                return "--address needs a value";
            if (!IsAddressOrLocalhost(value))
                return "--address " + value +
                       ": expected an IPv4 or IPv6 address of this machine, or localhost";
            address = value;
        } else if (flag == "--port") {
            if (!takeValue())
                return "--port needs a value";
            // Port 0 is allowed here and means any free port.
            if (!ParseNumber(value, 0, 65535, number))
                return "--port " + value + ": expected a number from 0 to 65535";
            port = static_cast<int>(number);
        } else if (flag == "--data-dir") {
            if (!takeValue())
                return "--data-dir needs a value";
            if (value.empty())
                return "--data-dir needs a folder name";
            dataDirectory = value;
        } else if (flag == "--ready-file") {
            if (!takeValue())
                return "--ready-file needs a value";
            if (value.empty())
                return "--ready-file needs a file name";
            readyFile = value;
        } else if (flag == "--cert" || flag == "--key") {
            if (!takeValue())
                return flag + " needs a value";
            if (value.empty())
                return flag + " needs a file name";
            (flag == "--cert" ? certificateFile : keyFile) = value;
        } else if (flag == "--ppocr-dir") {
            if (!takeValue())
                return "--ppocr-dir needs a value";
            if (value.empty())
                return "--ppocr-dir needs a folder name";
            ppocrDirectory = value;
        } else if (flag == "--threads") {
            if (!takeValue())
                return "--threads needs a value";
            // 0 is refused here, so threads stays 0 only when the flag is absent, which
            // EffectiveThreads reads as one per core.
            if (!ParseNumber(value, 1, static_cast<long long>(kMaxThreads), number))
                return "--threads " + value + ": expected a number from 1 to " +
                       std::to_string(kMaxThreads);
            threads = static_cast<std::size_t>(number);
        } else {
            return "unknown argument " + std::string(argv[i]);
        }
    }
    // This is checked after the loop, so --cert and --key may come in either order; either one
    // without the other is an error.
    if (certificateFile.empty() != keyFile.empty())
        return certificateFile.empty() ? "--key needs --cert, the certificate it belongs to"
                                       : "--cert needs --key, the certificate's private key";
    // An empty message means the arguments were accepted.
    return {};
}

std::size_t ProviderOptions::EffectiveThreads() const {
    if (threads != 0)
        return threads;
    // hardware_concurrency may report 0 when it cannot tell; the clamp turns that into 1 and caps
    // large machines at kMaxThreads.
    const std::size_t cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, kMaxThreads);
}
