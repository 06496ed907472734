// The JSON reader and the UTF-8 decoders, as the two workers read a reply's bytes: the
// token reply in the 8-bit code page (lenient), the recognition reply decoded as UTF-8
// (strict: malformed text is nothing).
//
// Properties:
// - only the reader's JsonError (a ProviderError) leaves it, for any reply, however deeply
//   nested: a worker turns that into its failure status, anything else would be a crash;
// - the strict and the lenient decoder agree on well-formed text, refuse the same text, and
//   well-formed text turns back into the same bytes.

#include "base/TextCodec.h"
#include "fuzz/FuzzCheck.h"
#include "ocr/JsonReader.h"
#include "ocr/TransportErrors.h"

#include <cstdint>
#include <string_view>

namespace {

// TGetAccessTokenThread's reading of the token reply.
void ReadTokenReply(std::string_view reply) {
    try {
        const std::u16string token =
            JsonValue::Parse(AnsiToWide(reply)).Member(u"access_token").StringOf();
        WideToAnsi(token);
    } catch (const ProviderError&) {
    }
}

// TBaiduOCRThread's reading of the recognition reply.
void ReadRecognitionReply(std::string_view reply) {
    try {
        const JsonArray words =
            JsonValue::Parse(Utf8ToWide(reply)).Member(u"words_result").ArrayOf();
        for (std::size_t i = 0; i < words.Length(); ++i)
            WideToAnsi(words.Item(i).Member(u"words").StringOf());
    } catch (const ProviderError&) {
    }
}

void CheckDecoders(std::string_view text) {
    bool wellFormed = false;
    const std::u16string lenient = AnsiToWide(text, &wellFormed);
    const std::u16string strict = Utf8ToWide(text);
    if (text.empty())
        return;
    CheckProperty(wellFormed == !strict.empty(),
                  "the strict and the lenient UTF-8 decoder disagree on well-formed text");
    if (!wellFormed)
        return;
    CheckProperty(strict == lenient, "the strict and the lenient UTF-8 decoder read differently");
    bool noLoneSurrogate = false;
    CheckProperty(WideToAnsi(strict, &noLoneSurrogate) == text && noLoneSurrogate,
                  "well-formed UTF-8 does not turn back into the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    CheckDecoders(reply);
    ReadTokenReply(reply);
    ReadRecognitionReply(reply);
    return 0;
}
