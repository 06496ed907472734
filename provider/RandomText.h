#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Random values from OpenSSL's generator. Both throw std::runtime_error when the
// generator fails.

// A text of letters and digits, each of the 62 equally likely.
std::string RandomAlphanumeric(std::size_t length);

// A positive 63-bit number.
std::uint64_t RandomPositiveNumber();
