#pragma once

#include <map>
#include <string>
#include <string_view>

// Reads an application/x-www-form-urlencoded body: fields joined by "&", each a name, "="
// and a value, where "+" stands for a space and "%" with two hexadecimal digits for any
// byte. The program's client escapes every byte outside [0-9A-Za-z], so the image payload
// arrives with "%0D%0A", "%2B", "%2F" and "%3D" in it; a body ends with "&".
class FormDecoder {
public:
    // Decodes the body. Returns false for a malformed body (a broken escape, a field
    // without a name, the same name twice) and leaves the reason in Error().
    bool Decode(std::string_view body);

    // The decoded value of a field, or nullptr when the body has no such field.
    const std::string* Find(std::string_view name) const;

    const std::string& Error() const { return error_; }

private:
    bool AddField(std::string_view field);

    std::map<std::string, std::string, std::less<>> fields_;
    std::string error_;
};

// Decodes one percent-encoded text ("+" as space). Returns false for a "%" that is not
// followed by two hexadecimal digits.
bool DecodeFormText(std::string_view text, std::string& decoded);
