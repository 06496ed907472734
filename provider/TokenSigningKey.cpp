/*
 * Loads the token signing key from its file, or makes a new one there: 32 bytes from OpenSSL's
 * RAND_bytes, written as 64 lowercase hexadecimal digits and a line break. A file that exists must
 * hold exactly that form, with the line break optional, or loading throws instead of replacing the
 * file.
 */
#include "provider/TokenSigningKey.h"

#include <array>
#include <optional>
#include <stdexcept>

#include <openssl/rand.h>

#include "base/PrivateFile.h"
#include "provider/OwnerOnlyFile.h"

namespace {

constexpr std::size_t kKeyBytes = 32;

std::string NewKey() {
    std::array<unsigned char, kKeyBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("the random number generator failed");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key;
    for (const unsigned char byte : bytes) {
        // Each byte becomes two digits, high half first: the byte 0xA7 gives "a7".
        key.push_back(kDigits[byte >> 4]);
        key.push_back(kDigits[byte & 0xF]);
    }
    return key;
}

bool IsKey(const std::string& text) {
    return text.size() == kKeyBytes * 2 &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

std::string LoadOrCreateTokenSigningKey(const std::string& path) {
    if (std::optional<std::string> text = ReadOwnerOnlyFile(path)) {
        // Drops only the one line break written with the key; any other trailing byte, or
        // uppercase digits, fail IsKey.
        if (text->ends_with('\n'))
            text->pop_back();
        if (!IsKey(*text))
            throw std::runtime_error(path + " is not a token signing key (" +
                                     std::to_string(kKeyBytes * 2) +
                                     " hexadecimal digits); remove it to have a new one made, "
                                     "which ends every token issued so far");
        return *text;
    }
    std::string key = NewKey();
    WritePrivateFile(path, key + "\n", FinalLink::Refuse);
    return key;
}
