#pragma once

#include <stdexcept>
#include <string>

// A registry value that could not be read or written; the message names the value.
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
