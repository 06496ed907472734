// The local provider's form decoder, on any body a client may send, and on the bodies the
// program's form encoder writes.
//
// Properties:
// - a body decodes or is refused with FormSyntaxError, never anything else;
// - a recognition body as the program encodes it (its three form lines, with values cut
//   from the input) decodes to exactly those values.

#include "fuzz/FuzzCheck.h"
#include "ocr/FormEncoding.h"
#include "provider/FormDecoder.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

void DecodeAnyBody(std::string_view body) {
    try {
        const FormDecoder form(body);
        for (const char* name : {"grant_type", "client_id", "client_secret", "access_token",
                                 "image", "detect_direction"})
            form.Find(name);
    } catch (const FormSyntaxError&) {
    }
}

void CheckRoundTrip(std::string_view input) {
    const std::size_t third = input.size() / 3;
    const std::string token(input.substr(0, third));
    const std::string image(input.substr(third, third));
    const std::string direction(input.substr(2 * third));
    const FormDecoder form(EncodeFormBody(
        {"access_token=" + token, "image=" + image, "detect_direction=" + direction}));
    const std::string* decodedToken = form.Find("access_token");
    const std::string* decodedImage = form.Find("image");
    const std::string* decodedDirection = form.Find("detect_direction");
    CheckProperty(decodedToken && *decodedToken == token && decodedImage &&
                      *decodedImage == image && decodedDirection && *decodedDirection == direction,
                  "an encoded form does not decode to its values");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    DecodeAnyBody(input);
    CheckRoundTrip(input);
    return 0;
}
