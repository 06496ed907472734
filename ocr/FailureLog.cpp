#include "ocr/FailureLog.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

constexpr std::size_t kMaxCauseLength = 500;

std::string CauseOfCurrentException() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception of an unknown kind";
    }
}

// Control characters as "?", and at most kMaxCauseLength bytes.
std::string Printable(std::string text) {
    if (text.size() > kMaxCauseLength) {
        text.resize(kMaxCauseLength);
        text += "...";
    }
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

} // namespace

void LogCurrentFailure(std::string_view action) noexcept {
    try {
        std::string line = "ocrsnap: ";
        line += action;
        line += " failed: ";
        line += Printable(CauseOfCurrentException());
        line += '\n';
        // One write, so that the lines of two workers do not mix.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Out of memory for the line: the failure text of the worker still tells the user.
    }
}
