#include "ocr/GetAccessTokenThread.h"

#include "base/TextCodec.h"
#include "ocr/FailureLog.h"
#include "ocr/JsonReader.h"
#include "ocr/ProviderConfig.h"
#include "ocr/ProviderTransport.h"

TGetAccessTokenThread::TGetAccessTokenThread(std::string apiKey, std::string secretKey)
    : ApiKey(std::move(apiKey)), SecretKey(std::move(secretKey)), StatusText(kRunningStatus) {}

void TGetAccessTokenThread::Execute() {
    const FormLines lines = {
        "grant_type=client_credentials",
        "client_id=" + ApiKey,
        "client_secret=" + SecretKey,
    };
    try {
        const std::string reply = PostForm(AccessTokenUrl(), lines, "");
        // The token reply is read in the 8-bit code page, not decoded as UTF-8.
        const std::u16string token =
            JsonValue::Parse(AnsiToWide(reply)).Member(u"access_token").StringOf();
        AccessToken = WideToAnsi(token);
        StatusText = "授权成功";
    } catch (...) {
        // Every failure reads the same to the user; the cause goes to stderr.
        LogCurrentFailure("access token");
        StatusText = "授权失败";
    }
}
