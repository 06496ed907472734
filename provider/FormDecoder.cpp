/*
 * Decodes URL-encoded form bodies into a map from decoded field name to decoded value. The
 * constructor splits the body at each '&'. AddField splits each field at its first '=' and decodes
 * both halves with DecodeFormText. A broken escape, a nameless field or a repeated name throws
 * FormSyntaxError, so a constructed FormDecoder holds only well-formed, distinct fields.
 */
#include "provider/FormDecoder.h"

#include <algorithm>

#include "base/AsciiText.h"

namespace {

// A field name as it appears in a message: names are short, a long one is cut.
std::string QuotedName(const std::string& name) {
    constexpr std::size_t kShownLength = 40;
    return "'" + name.substr(0, kShownLength) + (name.size() > kShownLength ? "...'" : "'");
}

} // namespace

std::optional<std::string> DecodeFormText(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded.push_back(' ');
        } else if (c == '%') {
            // Two characters must follow the '%'. For "ab%4" (size 4) with i=2, i+2=4 is not below
            // the size, so the text is refused.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            decoded.push_back(c);
        }
    }
    return decoded;
}

FormDecoder::FormDecoder(std::string_view body) {
    std::size_t start = 0;
    // The <= lets the part after the final '&' be seen. For "a=1&", the pass with start 4 yields
    // an empty field, and start then becomes 5, which ends the loop.
    while (start <= body.size()) {
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string_view field = body.substr(start, end - start);
        // Empty fields come from the closing "&" and from "&&"; they carry nothing.
        if (!field.empty())
            AddField(field);
        start = end + 1;
    }
}

void FormDecoder::AddField(std::string_view field) {
    const std::size_t equals = field.find('=');
    const std::string_view rawName = field.substr(0, equals);
    const std::string_view rawValue =
        equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
    std::optional<std::string> name = DecodeFormText(rawName);
    if (!name)
        throw FormSyntaxError("a field name has a broken percent escape");
    if (name->empty())
        throw FormSyntaxError("a field has no name");
    std::optional<std::string> value = DecodeFormText(rawValue);
    if (!value)
        throw FormSyntaxError("the value of field " + QuotedName(*name) +
                              " has a broken percent escape");
    if (fields_.contains(*name))
        throw FormSyntaxError("field " + QuotedName(*name) + " appears twice");
    fields_.emplace(std::move(*name), std::move(*value));
}

const std::string* FormDecoder::Find(std::string_view name) const {
    const auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : &it->second;
}
