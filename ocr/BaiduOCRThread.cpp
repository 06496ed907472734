#include "ocr/BaiduOCRThread.h"

#include "base/TextCodec.h"
#include "ocr/FailureLog.h"
#include "ocr/JsonReader.h"
#include "ocr/ProviderConfig.h"
#include "ocr/ProviderTransport.h"

#include <vector>

TBaiduOCRThread::TBaiduOCRThread(std::string imageBase64, std::string accessToken,
                                 std::string languageType)
    : AccessToken(std::move(accessToken)), StatusText("识别中"),
      ImageBase64(std::move(imageBase64)), LanguageType(std::move(languageType)) {}

void TBaiduOCRThread::Execute() {
    // The payload is large: its form line is made once and moved into the list (the
    // items of a braced list would be copied once more).
    FormLines lines;
    lines.reserve(4);
    lines.push_back("access_token=" + AccessToken);
    lines.push_back("image=" + ImageBase64);
    lines.push_back("detect_direction=true");
    if (!LanguageType.empty())
        lines.push_back("language_type=" + LanguageType);
    try {
        // The provider may work on a large region for a long time: the recognition has
        // limits of its own.
        const std::string reply = PostForm(RecognitionUrl(), lines, std::string(kFormContentType),
                                           RecognitionTransportOptions());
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
        // Lines gathered before the failure are dropped with `recognised`. Every failure
        // reads the same to the user; the cause goes to stderr.
        LogCurrentFailure("recognition");
        StatusText = "识别失败";
    }
}
