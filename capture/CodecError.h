#pragma once

#include <stdexcept>

// A failure while encoding a selection: a rectangle the capture cannot give, or an error of
// the JPEG codec. The message says which.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
