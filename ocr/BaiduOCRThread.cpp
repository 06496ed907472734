#include "ocr/BaiduOCRThread.h"

#include "base/TextCodec.h"
#include "ocr/JsonReader.h"
#include "ocr/ProviderConfig.h"
#include "ocr/ProviderTransport.h"

#include <vector>

TBaiduOCRThread::TBaiduOCRThread(std::string imageBase64, std::string accessToken)
    : AccessToken(std::move(accessToken)), StatusText("识别中"),
      ImageBase64(std::move(imageBase64)) {}

void TBaiduOCRThread::Execute() {
    const FormLines lines = {
        "access_token=" + AccessToken,
        "image=" + ImageBase64,
        "detect_direction=true",
    };
    try {
        const std::string reply = PostForm(RecognitionUrl(), lines, std::string(kFormContentType));
        // The recognition reply is UTF-8; malformed text decodes to nothing and so
        // fails to parse.
        const JsonArray words =
            JsonValue::Parse(Utf8ToWide(reply)).Member(u"words_result").ArrayOf();
        std::vector<std::string> recognised;
        for (std::size_t i = 0; i < words.Length(); ++i)
            recognised.push_back(WideToAnsi(words.Item(i).Member(u"words").StringOf()));

        std::string text;
        for (const std::string& line : recognised)
            text += line + "\r\n";
        ResultText = std::move(text);
        StatusText = "识别成功";
    } catch (...) {
        // Lines gathered before the failure are dropped with `recognised`.
        StatusText = "识别失败";
    }
}
