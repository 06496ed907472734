/*
 * Splits an http or https URL into scheme, host, port and path, throwing ProviderError for
 * anything outside that shape. It first checks the whole text for blanks and control characters,
 * then cuts the scheme at "://" and the authority at the first '/'. The port is then taken after a
 * bracketed IPv6 host, or else at the first colon. Only the scheme is lowercased; the host and
 * path keep their case.
 */
#include "ocr/Url.h"

#include "base/AsciiText.h"
#include "ocr/TransportErrors.h"

#include <algorithm>
#include <charconv>

namespace {

bool HoldsBlankOrControl(std::string_view text) {
    // The cast to unsigned char makes bytes of 0x80 and above, such as UTF-8, pass instead of
    // comparing as negative numbers. The range up to 0x20 takes in space, tab, CR and LF.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

std::uint16_t ParsePort(std::string_view text, std::string_view url) {
    unsigned port = 0;
    // from_chars into an unsigned accepts digits only, so "+80" and "-1" fail. A number too large
    // for unsigned gives result_out_of_range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The end check rejects trailing text: for "8080x", end stops at 'x' and the call throws.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0 ||
        port > 65535)
        throw ProviderError("bad port in URL \"" + std::string(url) + "\"");
    return static_cast<std::uint16_t>(port);
}

} // namespace

UrlParts SplitUrl(std::string_view url) {
    if (HoldsBlankOrControl(url))
        throw ProviderError("the URL holds a blank or a control character");
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        throw ProviderError("not an http or https URL: \"" + std::string(url) + "\"");
    UrlParts parts;
    parts.scheme = AsciiLowercase(url.substr(0, schemeEnd));
    if (parts.scheme == "http")
        parts.port = 80;
    else if (parts.scheme == "https")
        parts.port = 443;
    else
        throw ProviderError("not an http or https URL: \"" + std::string(url) + "\"");

    std::string_view rest = url.substr(schemeEnd + 3);
    const std::size_t pathStart = rest.find('/');
    std::string_view authority = rest.substr(0, pathStart);
    parts.path = pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
    // Only the authority is checked, so an '@' in the path is accepted.
    if (authority.find('@') != std::string_view::npos)
        throw ProviderError("a URL with user information is not supported");

    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            throw ProviderError("unclosed IPv6 address in URL \"" + std::string(url) + "\"");
        // "[::1]:8080" gives host "::1" and port 8080, while "[::1]" alone keeps the scheme's
        // default port.
        parts.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                throw ProviderError("bad host in URL \"" + std::string(url) + "\"");
            parts.port = ParsePort(after.substr(1), url);
        }
    } else {
        // This splits at the first colon, so "h:1:2" passes "1:2" to ParsePort, which throws.
        const std::size_t colon = authority.find(':');
        parts.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            parts.port = ParsePort(authority.substr(colon + 1), url);
    }
    if (parts.host.empty())
        throw ProviderError("no host in URL \"" + std::string(url) + "\"");
    return parts;
}
