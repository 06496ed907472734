#include "provider/RandomText.h"

#include <stdexcept>
#include <string_view>

#include <openssl/rand.h>

namespace {

constexpr std::string_view kAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void FillRandom(unsigned char* bytes, std::size_t count) {
    if (RAND_bytes(bytes, static_cast<int>(count)) != 1)
        throw std::runtime_error("the random number generator failed");
}

} // namespace

std::string RandomAlphanumeric(std::size_t length) {
    // Bytes of 248 and above are dropped so that every character is equally likely
    // (248 is the largest multiple of 62 that fits in a byte).
    constexpr unsigned kUsableBytes = 256 - 256 % kAlphabet.size();
    std::string text;
    text.reserve(length);
    unsigned char buffer[64];
    while (text.size() < length) {
        FillRandom(buffer, sizeof buffer);
        for (const unsigned char byte : buffer) {
            if (byte < kUsableBytes && text.size() < length)
                text.push_back(kAlphabet[byte % kAlphabet.size()]);
        }
    }
    return text;
}

std::uint64_t RandomPositiveNumber() {
    unsigned char bytes[8];
    FillRandom(bytes, sizeof bytes);
    std::uint64_t number = 0;
    for (const unsigned char byte : bytes)
        number = (number << 8) | byte;
    return number >> 1;
}
