#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Decodes Base64 text that has CR LF line breaks, as the program writes its payload;
// anything else outside the alphabet (a lone CR or LF too) makes the result empty.
std::vector<uint8_t> DecodeBase64Lines(const std::string& text);
