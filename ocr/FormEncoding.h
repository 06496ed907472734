#pragma once

#include <string>
#include <string_view>
#include <vector>

// The body of a form-encoded request, made from an ordered list of form lines.

// Form lines, each name "=" value; a value may hold any byte, CR LF included.
using FormLines = std::vector<std::string>;

// Byte-by-byte form encoding: "0"-"9", "A"-"Z", "a"-"z" pass, the space becomes "+",
// every other byte "%" and two uppercase hexadecimal digits.
std::string EncodeFormValue(std::string_view value);

// The request body of `lines`: each non-empty value encoded (names never are), lines
// joined with "&" after each when there are two or more (so the body ends with "&"),
// bytes 0x20 and below trimmed from both ends.
std::string EncodeFormBody(const FormLines& lines);
