#include "ocr/ProviderTransport.h"

#include "ocr/HttpReplyReader.h"
#include "ocr/NetConnection.h"
#include "ocr/TransportErrors.h"

#include <pthread.h>
#include <signal.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// ---- form encoding --------------------------------------------------------------

// For each byte, its encoded form (up to three bytes, padded to four so that it can be
// stored with one unconditional copy) and the length of that form.
struct FormEncodingTable {
    std::array<std::array<char, 4>, 256> text{};
    std::array<std::uint8_t, 256> length{};
};

constexpr bool PassesUnchanged(unsigned byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z');
}

constexpr FormEncodingTable MakeFormEncodingTable() {
    constexpr char hex[] = "0123456789ABCDEF";
    FormEncodingTable table;
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (PassesUnchanged(byte)) {
            table.text[byte] = {static_cast<char>(byte), 0, 0, 0};
            table.length[byte] = 1;
        } else if (byte == ' ') {
            table.text[byte] = {'+', 0, 0, 0};
            table.length[byte] = 1;
        } else {
            table.text[byte] = {'%', hex[byte >> 4], hex[byte & 0xF], 0};
            table.length[byte] = 3;
        }
    }
    return table;
}

constexpr FormEncodingTable kFormEncoding = MakeFormEncodingTable();

// Room that EncodeInto may write past the end of the encoded text: each byte's form is
// copied as four bytes.
constexpr std::size_t kEncodeSlack = 3;

#if defined(__SSE2__)
// The Base64 payload is mostly letters and digits, which pass unchanged: the encoded
// length is counted over blocks of 16 bytes at once.

// A mask with bit i set when byte i of `block` is a letter or a digit.
unsigned PassingBytes(__m128i block) {
    const __m128i folded = _mm_or_si128(block, _mm_set1_epi8(0x20)); // letters to lowercase
    // Signed compares: bytes 0x80 and above are negative and fall outside both ranges.
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(block, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
}
#endif

std::size_t EncodedLength(std::string_view value) {
    const char* in = value.data();
    const char* const end = in + value.size();
    std::size_t length = value.size();
#if defined(__SSE2__)
    // Each byte takes one output byte, and two more unless it passes or is the space.
    for (; end - in >= 16; in += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const unsigned space =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(' '))));
        length += 2 * static_cast<std::size_t>(
                          __builtin_popcount(~(PassingBytes(block) | space) & 0xFFFF));
    }
#endif
    for (; in < end; ++in)
        length += kFormEncoding.length[static_cast<unsigned char>(*in)] - 1u;
    return length;
}

// Writes the encoding of `value` at `out`, which must have room for the encoded length
// plus kEncodeSlack bytes. Returns the end. Branch-free: the table gives each byte's
// form and its length. (A block-wise fast path for runs of letters and digits measured
// slower on Base64 text, whose '+' and '/' break the runs too often.)
char* EncodeInto(char* out, std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        std::memcpy(out, kFormEncoding.text[byte].data(), 4);
        out += kFormEncoding.length[byte];
    }
    return out;
}

struct SplitLine {
    std::string_view name; // with the "=" when the line has one
    std::string_view value;
};

SplitLine SplitAtFirstEquals(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return {line, {}}; // no value: the line goes out as it is
    return {line.substr(0, equals + 1), line.substr(equals + 1)};
}

// Copies `text` to `out` with every CR LF replaced by "&". Returns the end.
char* CopyWithLineBreaksAsAmpersands(char* out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            *out++ = '&';
            ++i;
        } else {
            *out++ = text[i];
        }
    }
    return out;
}

void TrimControlAndBlankBytes(std::string& text) {
    const auto isTrimmed = [](char c) {
        return static_cast<unsigned char>(c) <= 0x20;
    };
    const auto first = std::find_if_not(text.begin(), text.end(), isTrimmed);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isTrimmed).base();
    if (first >= last) {
        text.clear();
        return;
    }
    text.erase(last, text.end());
    text.erase(text.begin(), first);
}

// ---- URL ------------------------------------------------------------------------

bool HoldsBlankOrControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

std::string Lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Lowercase(a) == Lowercase(b);
}

std::uint16_t ParsePort(std::string_view text, std::string_view url) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0 ||
        port > 65535)
        throw ProviderError("bad port in URL \"" + std::string(url) + "\"");
    return static_cast<std::uint16_t>(port);
}

// ---- request --------------------------------------------------------------------

std::string HostHeaderValue(const UrlParts& url) {
    const bool ipv6 = url.host.find(':') != std::string::npos;
    std::string value = ipv6 ? "[" + url.host + "]" : url.host;
    if (url.port != 80)
        value += ":" + std::to_string(url.port);
    return value;
}

std::string BuildRequest(const UrlParts& url, const std::string& contentType,
                         const std::string& body) {
    if (contentType.find_first_of("\r\n") != std::string::npos)
        throw ProviderError("the content type holds a line break");
    std::string request;
    request.reserve(256 + body.size());
    request += "POST " + url.path + " HTTP/1.0\r\n";
    if (url.scheme == "http")
        request += "Connection: keep-alive\r\n";
    request += "Content-Type: ";
    request += contentType.empty() ? std::string(kFormContentType) : contentType;
    request += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Host: " + HostHeaderValue(url) + "\r\n";
    request += "Accept: text/html, */*\r\n";
    request += "User-Agent: ";
    request += kUserAgent;
    request += "\r\n\r\n";
    request += body;
    return request;
}

// ---- reply ----------------------------------------------------------------------

struct ReplyHead {
    std::string statusLine;
    int statusCode = -1; // -1: the status line has no readable number
    std::vector<std::pair<std::string, std::string>> headers;

    const std::string* Header(std::string_view name) const {
        for (const auto& [headerName, value] : headers)
            if (EqualsIgnoringCase(headerName, name))
                return &value;
        return nullptr;
    }
};

// The second space-separated field of the status line as a decimal number, or -1.
int ParseStatusCode(std::string_view statusLine) {
    const std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos)
        return -1;
    std::string_view field = statusLine.substr(space + 1);
    field = field.substr(0, field.find(' '));
    int code = -1;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), code);
    if (field.empty() || error != std::errc() || end != field.data() + field.size() || code < 0)
        return -1;
    return code;
}

ReplyHead ReadHead(HttpReplyReader& reader) {
    ReplyHead head;
    if (!reader.ReadLine(head.statusLine))
        throw SocketError("the connection closed before the reply");
    head.statusCode = ParseStatusCode(head.statusLine);
    std::string line;
    for (;;) {
        if (!reader.ReadLine(line))
            throw SocketError("the connection closed in the middle of the reply's headers");
        if (line.empty())
            return head;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue; // not a header line; nothing of it is relied on
        std::string_view value = std::string_view(line).substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        head.headers.emplace_back(line.substr(0, colon), std::string(value));
    }
}

std::optional<long long> ContentLength(const ReplyHead& head) {
    const std::string* text = head.Header("Content-Length");
    if (!text)
        return std::nullopt;
    long long length = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
    if (text->empty() || error != std::errc() || end != text->data() + text->size() || length < 0)
        return std::nullopt;
    return length;
}

bool IsChunked(const ReplyHead& head) {
    const std::string* coding = head.Header("Transfer-Encoding");
    return coding && Lowercase(*coding).find("chunked") != std::string::npos;
}

// The body in whichever framing the head announces, appended to `body` as it arrives.
void ReadBody(const ReplyHead& head, HttpReplyReader& reader, std::string& body) {
    const std::optional<long long> length = ContentLength(head);
    if (length && *length > 0)
        reader.ReadExactly(static_cast<std::size_t>(*length), body);
    else if (IsChunked(head))
        reader.ReadChunked(body);
    else if (!length)
        reader.ReadUntilClose(body);
    // else Content-Length 0: no body
}

bool IsFailure(const ReplyHead& head) {
    const int code = head.statusCode;
    if (head.Header("Location"))
        return true; // redirects are never followed
    if (code >= 300 && code <= 399 && code != 304)
        return true;
    return code < 200 || code > 299;
}

std::string ReadReply(HttpReplyReader& reader, const TransportOptions& options) {
    ReplyHead head = ReadHead(reader);
    while (head.statusCode == 100)
        head = ReadHead(reader);

    if (IsFailure(head)) {
        // The body only travels with the exception: read what arrives within the short
        // limit, and keep what was read if that ends early.
        std::string body;
        reader.SetWaitLimit(options.failureBodyTimeout);
        try {
            ReadBody(head, reader, body);
        } catch (const ProviderError&) {
        }
        throw HttpProtocolError(head.statusCode, head.statusLine, std::move(body));
    }
    if (head.statusCode == 204)
        return {};
    std::string body;
    ReadBody(head, reader, body);
    return body;
}

// Writing to a socket whose peer has gone raises SIGPIPE, which would end the program.
// Plain sends use MSG_NOSIGNAL; OpenSSL writes with write(), so SIGPIPE is blocked in
// this thread for the exchange and a SIGPIPE it raised is taken off before unblocking.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec noWait{};
            sigtimedwait(&sigpipe_, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t sigpipe_;
    sigset_t previous_;
    bool wasPending_ = false;
};

std::mutex defaultOptionsMutex;
TransportOptions defaultOptions;

} // namespace

std::string EncodeFormValue(std::string_view value) {
    std::string encoded(EncodedLength(value) + kEncodeSlack, '\0');
    encoded.resize(static_cast<std::size_t>(EncodeInto(encoded.data(), value) - encoded.data()));
    return encoded;
}

std::string EncodeFormBody(const FormLines& lines) {
    if (lines.empty())
        return {};

    // Two or more lines: each line is followed by CR LF, and then every CR LF of the text
    // becomes "&". Encoded values hold no CR or LF, and no CR LF can straddle a name and
    // its value or a line and its break, so the replacement needs to look only at the
    // names, and each line break is written as "&" at once. A single line keeps its line
    // break, which the trim below takes off.
    const bool joinWithAmpersands = lines.size() >= 2;

    // One allocation of the largest size, then each line written in place.
    std::size_t largest = 0;
    for (const std::string& line : lines) {
        const SplitLine split = SplitAtFirstEquals(line);
        largest += split.name.size() + EncodedLength(split.value) + 2;
    }
    std::string body(largest + kEncodeSlack, '\0');
    char* out = body.data();
    for (const std::string& line : lines) {
        const SplitLine split = SplitAtFirstEquals(line);
        if (joinWithAmpersands) {
            out = CopyWithLineBreaksAsAmpersands(out, split.name);
            out = EncodeInto(out, split.value);
            *out++ = '&';
        } else {
            out = std::copy(split.name.begin(), split.name.end(), out);
            out = EncodeInto(out, split.value);
            *out++ = '\r';
            *out++ = '\n';
        }
    }
    body.resize(static_cast<std::size_t>(out - body.data()));
    TrimControlAndBlankBytes(body);
    return body;
}

UrlParts SplitUrl(std::string_view url) {
    if (HoldsBlankOrControl(url))
        throw ProviderError("the URL holds a blank or a control character");
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        throw ProviderError("not an http or https URL: \"" + std::string(url) + "\"");
    UrlParts parts;
    parts.scheme = Lowercase(url.substr(0, schemeEnd));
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
    if (authority.find('@') != std::string_view::npos)
        throw ProviderError("a URL with user information is not supported");

    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            throw ProviderError("unclosed IPv6 address in URL \"" + std::string(url) + "\"");
        parts.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                throw ProviderError("bad host in URL \"" + std::string(url) + "\"");
            parts.port = ParsePort(after.substr(1), url);
        }
    } else {
        const std::size_t colon = authority.find(':');
        parts.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            parts.port = ParsePort(authority.substr(colon + 1), url);
    }
    if (parts.host.empty())
        throw ProviderError("no host in URL \"" + std::string(url) + "\"");
    return parts;
}

TransportOptions DefaultTransportOptions() {
    const std::lock_guard lock(defaultOptionsMutex);
    return defaultOptions;
}

void SetDefaultTransportOptions(const TransportOptions& options) {
    const std::lock_guard lock(defaultOptionsMutex);
    defaultOptions = options;
}

std::string PostForm(const std::string& url, const FormLines& lines,
                     const std::string& contentType) {
    return PostForm(url, lines, contentType, DefaultTransportOptions());
}

std::string PostForm(const std::string& url, const FormLines& lines, const std::string& contentType,
                     const TransportOptions& options) {
    const UrlParts parts = SplitUrl(url);
    const std::string request = BuildRequest(parts, contentType, EncodeFormBody(lines));

    const SigpipeBlock sigpipeBlock; // outlives the connection, whose close may write
    NetConnection connection(parts.host, parts.port, options.connectTimeout);
    if (parts.scheme == "https")
        connection.StartTls(parts.host, options.readTimeout);
    connection.SendAll(request, options.readTimeout);

    HttpReplyReader reader(connection, options.readTimeout, options.maxReplySize);
    return ReadReply(reader, options);
}
