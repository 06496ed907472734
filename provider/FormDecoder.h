#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A body that is not a well-formed form; the message names the fault.
class FormSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads an application/x-www-form-urlencoded body: fields joined by "&", each a name, "="
// and a value, where "+" stands for a space and "%" with two hexadecimal digits for any
// byte. The program's client escapes every byte outside [0-9A-Za-z], so the image payload
// arrives with "%0D%0A", "%2B", "%2F" and "%3D" in it; a body ends with "&".
//
// A malformed body is the client's fault, told back to it in the reply: it is thrown as a
// FormSyntaxError whose message says what is wrong, like the other readers of outside
// input (the hive's and the reply's).
class FormDecoder {
public:
    // Decodes the body. Throws FormSyntaxError for a malformed body: a broken escape, a
    // field without a name, the same name twice.
    explicit FormDecoder(std::string_view body);

    // The decoded value of a field, or nullptr when the body has no such field.
    const std::string* Find(std::string_view name) const;

private:
    void AddField(std::string_view field);

    std::map<std::string, std::string, std::less<>> fields_;
};

// Decodes one percent-encoded text ("+" as space). Gives nothing for a "%" that is not
// followed by two hexadecimal digits.
std::optional<std::string> DecodeFormText(std::string_view text);
