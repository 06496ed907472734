#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// An "http" or "https" URL taken apart. The port is the one the URL names, else 80 for
// http and 443 for https. An IPv6 address is written in brackets in the URL; `host`
// holds it without them.
struct UrlParts {
    std::string scheme; // "http" or "https"
    std::string host;
    std::uint16_t port = 0;
    std::string path; // "/" when the URL has none
    bool operator==(const UrlParts&) const = default;
};

// Throws ProviderError for a URL that is not http(s)://host[:port][/path], or that
// holds a blank or a control character.
UrlParts SplitUrl(std::string_view url);
