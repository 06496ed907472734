/*
 * Tests the provider's HTTPS endpoints against a provider started through RunningProvider on a
 * temporary folder for each test: token requests, recognitions of rendered pictures, and the
 * refusals each endpoint gives. Most requests are form bodies posted with an httplib client; where
 * the exact bytes matter, RawTlsExchange sends a hand-made request and the raw reply is split into
 * status and body. Recognition replies are JSON with status 200 even when refused, carrying
 * error_code and error_msg, while token refusals use status 401 with error and error_description.
 */
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTransform>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ProviderTestSupport.h"

namespace {

using Json = nlohmann::json;

constexpr const char* kFormType = "application/x-www-form-urlencoded";
// Non-ASCII text with full-width punctuation, which must be read back whole.
const QString kChineseLine = QString::fromUtf8("识别成功，请先获取授权");
const QString kEnglishLine = QStringLiteral("Hello World 2024");

class ProviderServerTest : public testing::Test {
protected:
    TempFolder folder{"ocrsnap-provider"};
    // Declared after folder, so the provider starts on a folder that already exists and is
    // destroyed before the folder is.
    RunningProvider provider{folder.Path()};

    httplib::Result Post(const std::string& path, const std::string& body,
                         const std::string& host = "127.0.0.1") {
        // host lets a test connect by name as well as by address, against the same port.
        return provider.Client(host)->Post(path, body, kFormType);
    }

    // Posts a recognition and expects a reply of status 200 in JSON.
    Json Recognise(const std::string& body) {
        const httplib::Result reply = Post(ProviderServer::kRecognitionPath, body);
        // A failed connection becomes a JSON object with transport_error, so later at() checks
        // fail showing it instead of dereferencing an empty result.
        if (!reply)
            return Json{{"transport_error", httplib::to_string(reply.error())}};
        EXPECT_EQ(reply->status, 200) << reply->body;
        EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json;charset=utf-8");
        return Json::parse(reply->body);
    }

    static std::vector<std::string> Lines(const Json& reply) {
        std::vector<std::string> lines;
        // Collects each item's words in reply order; a reply without words_result makes at()
        // throw.
        for (const Json& item : reply.at("words_result"))
            lines.push_back(item.at("words").get<std::string>());
        return lines;
    }
};

TEST_F(ProviderServerTest, KnownKeyPairGetsAToken) {
    // The certificate holds for the name as well as for the address.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        const httplib::Result reply = Post(
            ProviderServer::kTokenPath,
            TokenBody(provider.Credentials().ApiKey(), provider.Credentials().SecretKey()), host);
        ASSERT_TRUE(reply) << host << ": " << httplib::to_string(reply.error());
        EXPECT_EQ(reply->status, 200);
        const Json token = Json::parse(reply->body);
        // Only a lower bound on the token's length is checked; 2592000 seconds is thirty days.
        EXPECT_GE(token.at("access_token").get<std::string>().size(), 32u);
        EXPECT_EQ(token.at("expires_in"), 2592000);
    }
}

TEST_F(ProviderServerTest, EachTokenRequestGetsAFreshToken) {
    // Two requests in a row get different tokens, so a token is not fixed by the key pair alone.
    EXPECT_NE(provider.FetchToken(), provider.FetchToken());
}

struct TokenRefusal {
    const char* name;
    friend void PrintTo(const TokenRefusal& c, std::ostream* os) { *os << c.name; }
    std::string body; // {API} and {SECRET} stand for the provider's keys
    std::string error;
};

// Replaces every occurrence of each mark, searching again from the start after each replacement.
std::string Fill(std::string body, const ProviderCredentials& credentials) {
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{API}", credentials.ApiKey()},
          {"{SECRET}", credentials.SecretKey()}}) {
        for (std::size_t at = body.find(mark); at != std::string::npos; at = body.find(mark))
            body.replace(at, mark.size(), value);
    }
    return body;
}

class TokenRefused : public ProviderServerTest, public testing::WithParamInterface<TokenRefusal> {};

TEST_P(TokenRefused, WithStatus401AndTheOAuthErrorShape) {
    const httplib::Result reply =
        Post(ProviderServer::kTokenPath, Fill(GetParam().body, provider.Credentials()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
    const Json error = Json::parse(reply->body);
    EXPECT_EQ(error.at("error"), GetParam().error);
    EXPECT_FALSE(error.at("error_description").get<std::string>().empty());
    EXPECT_FALSE(error.contains("access_token"));
}

// Each body escapes the underscore of client_credentials as %5F, so the server must decode values
// before comparing them; keys with an extra x, swapped or missing must all give invalid_client.
INSTANTIATE_TEST_SUITE_P(
    Bodies, TokenRefused,
    testing::Values(
        TokenRefusal{"WrongSecretKey",
                     "grant_type=client%5Fcredentials&client_id={API}&client_secret=x{SECRET}&",
                     "invalid_client"},
        TokenRefusal{"WrongApiKey",
                     "grant_type=client%5Fcredentials&client_id=x{API}&client_secret={SECRET}&",
                     "invalid_client"},
        TokenRefusal{"KeysSwapped",
                     "grant_type=client%5Fcredentials&client_id={SECRET}&client_secret={API}&",
                     "invalid_client"},
        TokenRefusal{"NoSecretKey", "grant_type=client%5Fcredentials&client_id={API}&",
                     "invalid_client"},
        TokenRefusal{"EmptyKeys", "grant_type=client%5Fcredentials&client_id=&client_secret=&",
                     "invalid_client"},
        TokenRefusal{"PasswordGrant", "grant_type=password&client_id={API}&client_secret={SECRET}&",
                     "unsupported_grant_type"},
        TokenRefusal{"NoGrantType", "client_id={API}&client_secret={SECRET}&",
                     "unsupported_grant_type"},
        TokenRefusal{"BrokenEscape",
                     "grant_type=client%5Fcredentials&client_id={API}%ZZ&client_secret={SECRET}&",
                     "invalid_request"}),
    [](const testing::TestParamInfo<TokenRefusal>& info) { return info.param.name; });

// The request goes out exactly as the program sends it: HTTP/1.0, its headers in its
// order, the picture as JPEG Base64 with CR LF line breaks, every byte outside letters
// and digits percent-encoded.
TEST_F(ProviderServerTest, ReadsTheLinesOfARenderedPicture) {
    const std::string body =
        RecognitionBody(provider.FetchToken(), TextPicture({kChineseLine, kEnglishLine}));
    // Makes sure the body really holds encoded CR LF breaks, so the server's joining of a Base64
    // value split over lines is exercised.
    ASSERT_NE(body.find("%0D%0A"), std::string::npos) << "the picture has line breaks";
    // Host names port 443 though the request goes to the provider's own port, and the reply must
    // still be 200.
    const std::string request = "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) +
                                "\r\n"
                                "Host: 127.0.0.1:443\r\n"
                                "Accept: text/html, */*\r\n"
                                "User-Agent: ocrsnap\r\n\r\n" +
                                body;
    const std::string reply =
        RawTlsExchange(provider.Port(), provider.Credentials().CaCertificatePath(), request);
    ASSERT_EQ(RawReplyStatus(reply), 200) << reply;
    const Json result = Json::parse(RawReplyBody(reply));
    EXPECT_EQ(Lines(result),
              (std::vector<std::string>{kChineseLine.toStdString(), kEnglishLine.toStdString()}));
    EXPECT_EQ(result.at("words_result_num"), 2);
    EXPECT_TRUE(result.at("log_id").is_number_unsigned());
    EXPECT_EQ(result.at("direction"), 0) << "detect_direction=true asks for it";
}

// A line of each language's own script comes back as drawn when the request names the
// language, with its punctuation (full-width in Japanese, ASCII in Russian).
TEST_F(ProviderServerTest, ReadsTheLanguageTheRequestNames) {
    struct Case {
        const char* languageType;
        QString line;
    };
    const Case cases[] = {
        {"JAP", QString::fromUtf8("日本語の文章を読みます。")},
        {"RUS", QString::fromUtf8("Привет, мир! Это строка текста.")},
    };
    const std::string token = provider.FetchToken();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languageType);
        // language_type is appended as one more field after the body's closing &.
        const Json result = Recognise(RecognitionBody(token, TextPicture({c.line})) +
                                      "language_type=" + c.languageType + "&");
        EXPECT_EQ(Lines(result), std::vector<std::string>{c.line.toStdString()}) << result;
    }
}

// Without detect_direction the picture is read as it is, and the reply names no direction;
// with it, a turned picture is read upright and its turn named.
TEST_F(ProviderServerTest, DirectionIsToldOnlyWhenAskedFor) {
    QImage turned;
    ASSERT_TRUE(turned.loadFromData(TextPicture({kEnglishLine})));
    // Turned by 180 degrees and stored as PNG; this turn is expected to come back as direction 2.
    const QImage picture = turned.transformed(QTransform().rotate(180));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const std::string token = provider.FetchToken();
    const std::string asked = RecognitionBody(token, bytes.toStdString());
    // Keeps everything before detect_direction=, which RecognitionBody puts last; were the field
    // missing, find would give npos and the whole body would be kept.
    const std::string notAsked = asked.substr(0, asked.find("detect_direction="));
    const Json withFlag = Recognise(asked);
    EXPECT_EQ(withFlag.at("direction"), 2) << withFlag;
    EXPECT_EQ(Lines(withFlag), std::vector<std::string>{kEnglishLine.toStdString()});
    const Json withoutFlag = Recognise(notAsked);
    EXPECT_FALSE(withoutFlag.contains("direction")) << withoutFlag;
    // Read as it is, the turned picture must not give the upright line.
    EXPECT_NE(Lines(withoutFlag), std::vector<std::string>{kEnglishLine.toStdString()});
}

class EachPictureFormat : public ProviderServerTest,
                          public testing::WithParamInterface<const char*> {};

TEST_P(EachPictureFormat, IsRecognised) {
    // Built by hand with no detect_direction field, in each format the parameter names.
    const std::string body = "access_token=" + provider.FetchToken() + "&image=" +
                             EncodeFormValueLikeTheProgram(
                                 Base64WithLineBreaks(TextPicture({kEnglishLine}, GetParam())));
    const Json result = Recognise(body);
    EXPECT_EQ(Lines(result), std::vector<std::string>{kEnglishLine.toStdString()}) << result;
    EXPECT_FALSE(result.contains("direction")) << "not asked for";
}

INSTANTIATE_TEST_SUITE_P(Formats, EachPictureFormat, testing::Values("JPG", "PNG", "BMP"));

TEST_F(ProviderServerTest, PictureWithoutTextGivesNoLines) {
    // A 200 by 60 blank picture passes the size checks and gives an empty array, not a missing
    // field.
    const Json result = Recognise(RecognitionBody(provider.FetchToken(), BlankPicture(200, 60)));
    EXPECT_EQ(result.at("words_result_num"), 0);
    EXPECT_TRUE(result.at("words_result").is_array());
    EXPECT_TRUE(result.at("words_result").empty());
}

TEST_F(ProviderServerTest, ImageInOneLineIsReadToo) {
    const std::string picture = TextPicture({kEnglishLine});
    const std::string body =
        "access_token=" + provider.FetchToken() + "&image=" +
        EncodeFormValueLikeTheProgram(QByteArray::fromStdString(picture).toBase64().toStdString());
    EXPECT_EQ(Lines(Recognise(body)), std::vector<std::string>{kEnglishLine.toStdString()});
}

TEST_F(ProviderServerTest, TwoClientsAtOnceGetTheirOwnText) {
    const std::string token = provider.FetchToken();
    const QString firstLine = QString::fromUtf8("文字识别服务");
    const QString secondLine = QStringLiteral("Parallel requests work");
    const std::string firstBody = RecognitionBody(token, TextPicture({firstLine}));
    const std::string secondBody = RecognitionBody(token, TextPicture({secondLine}));
    Json firstResult;
    Json secondResult;
    // The second request runs on another thread while the first runs here, so both are in flight
    // at once.
    std::thread other([&] { secondResult = Recognise(secondBody); });
    firstResult = Recognise(firstBody);
    other.join();
    EXPECT_EQ(Lines(firstResult), std::vector<std::string>{firstLine.toStdString()});
    EXPECT_EQ(Lines(secondResult), std::vector<std::string>{secondLine.toStdString()});
}

struct RecognitionRefusal {
    const char* name;
    friend void PrintTo(const RecognitionRefusal& c, std::ostream* os) { *os << c.name; }
    int code;
    const char* message;
    // Makes the body from a valid token.
    std::string (*body)(const std::string& token);
};

// The shape of the program's body: token, encoded image, detect_direction=true and a closing &.
std::string WithImage(const std::string& token, const std::string& base64) {
    return "access_token=" + token + "&image=" + EncodeFormValueLikeTheProgram(base64) +
           "&detect_direction=true&";
}

class RecognitionRefused : public ProviderServerTest,
                           public testing::WithParamInterface<RecognitionRefusal> {};

TEST_P(RecognitionRefused, WithItsErrorCodeAndStatus200) {
    // Recognise also checks that every refusal keeps status 200.
    const Json error = Recognise(GetParam().body(provider.FetchToken()));
    EXPECT_EQ(error.at("error_code"), GetParam().code) << error;
    EXPECT_EQ(error.at("error_msg"), GetParam().message);
    EXPECT_FALSE(error.contains("words_result"));
}

const std::string kPictureBase64 = "/9j/4AAQSkZJRgABAQ=="; // any: refused before decoding

INSTANTIATE_TEST_SUITE_P(
    Requests, RecognitionRefused,
    testing::Values(
        RecognitionRefusal{"NoToken", 110, "Access token invalid or no longer valid",
                           [](const std::string&) {
                               return "image=" + kPictureBase64;
                           }},
        RecognitionRefusal{"EmptyToken", 110, "Access token invalid or no longer valid",
                           [](const std::string&) {
                               return "access_token=&image=" + kPictureBase64;
                           }},
        RecognitionRefusal{"MadeUpToken", 110, "Access token invalid or no longer valid",
                           [](const std::string& token) {
                               // A token of the right length made of A only.
                               return WithImage(std::string(token.size(), 'A'), kPictureBase64);
                           }},
        RecognitionRefusal{"AlteredToken", 110, "Access token invalid or no longer valid",
                           [](const std::string& token) {
                               std::string altered = token;
                               // Flips the last character between 0 and 1, or sets it to 0, so the
                               // token always differs in exactly one place.
                               altered.back() = altered.back() == '0' ? '1' : '0';
                               return WithImage(altered, kPictureBase64);
                           }},
        RecognitionRefusal{"NoImage", 216200, "empty image",
                           [](const std::string& token) {
                               return "access_token=" + token + "&detect_direction=true&";
                           }},
        RecognitionRefusal{"EmptyImage", 216200, "empty image",
                           [](const std::string& token) {
                               return WithImage(token, "");
                           }},
        RecognitionRefusal{"GifPicture", 216201, "image format error",
                           [](const std::string& token) {
                               // GIF header bytes followed by zeros: a format the provider
                               // refuses.
                               return WithImage(
                                   token, Base64WithLineBreaks("GIF89a" + std::string(100, '\0')));
                           }},
        RecognitionRefusal{"NotBase64", 216201, "image format error",
                           [](const std::string& token) {
                               return WithImage(token, "!!!!");
                           }},
        RecognitionRefusal{"DamagedJpeg", 216201, "image format error",
                           [](const std::string& token) {
                               // Starts with the JPEG marker bytes but is not a JPEG.
                               return WithImage(token, Base64WithLineBreaks("\xFF\xD8\xFF" +
                                                                            std::string(300, 'x')));
                           }},
        RecognitionRefusal{"TinyPicture", 216202, "image size error",
                           [](const std::string& token) {
                               // 14 by 40 is refused as too small.
                               return WithImage(token, Base64WithLineBreaks(BlankPicture(14, 40)));
                           }},
        RecognitionRefusal{"TooWidePicture", 216202, "image size error",
                           [](const std::string& token) {
                               // 4097 pixels wide is refused as too wide.
                               return WithImage(token,
                                                Base64WithLineBreaks(BlankPicture(4097, 40)));
                           }},
        RecognitionRefusal{"HugeBmpHeader", 216202, "image size error",
                           [](const std::string& token) {
                               // The headers of a 30000 x 30000 BMP: 40-byte info header,
                               // one plane, 24 bits per pixel, no pixels.
                               std::string bmp("BM\x36\0\0\0\0\0\0\0\x36\0\0\0"
                                               "\x28\0\0\0\x30\x75\0\0\x30\x75\0\0\x01\0\x18\0",
                                               30);
                               // No pixel data follows, so the size must be refused from the
                               // declared dimensions alone.
                               bmp.append(24, '\0');
                               return WithImage(token, Base64WithLineBreaks(bmp));
                           }},
        RecognitionRefusal{"Base64Over10MB", 216202, "image size error",
                           [](const std::string& token) {
                               // 10 MB plus 4 characters of valid Base64 text, refused on its
                               // length.
                               return WithImage(token, std::string(10 * 1024 * 1024 + 4, 'A'));
                           }},
        RecognitionRefusal{"BrokenEscape", 216100, "invalid param",
                           [](const std::string& token) {
                               // %G0 is not a valid escape.
                               return "access_token=" + token + "&image=%G0";
                           }},
        // Checked before the picture, which is a good one here.
        RecognitionRefusal{"UnknownLanguageType", 216100, "invalid param",
                           [](const std::string& token) {
                               // CHN%5FJAP decodes to CHN_JAP, which is not an accepted language.
                               return RecognitionBody(token, TextPicture({kEnglishLine})) +
                                      "language_type=CHN%5FJAP&";
                           }},
        RecognitionRefusal{"LanguageTypeInSmallLetters", 216100, "invalid param",
                           [](const std::string& token) {
                               // Case matters: eng is refused, whereas JAP and RUS in capitals are
                               // read.
                               return RecognitionBody(token, TextPicture({kEnglishLine})) +
                                      "language_type=eng&";
                           }},
        RecognitionRefusal{"EmptyLanguageType", 216100, "invalid param",
                           [](const std::string& token) {
                               return RecognitionBody(token, TextPicture({kEnglishLine})) +
                                      "language_type=&";
                           }}),
    [](const testing::TestParamInfo<RecognitionRefusal>& info) { return info.param.name; });

TEST(ProviderRestart, TokenOfAnEarlierStartIsAccepted) {
    TempFolder folder{"ocrsnap-provider"};
    std::string earlierToken;
    std::string earlierApiKey;
    {
        // The scope ends the first provider before the second starts on the same folder.
        const RunningProvider earlier(folder.Path());
        earlierToken = earlier.FetchToken();
        earlierApiKey = earlier.Credentials().ApiKey();
    }
    const RunningProvider later(folder.Path());
    EXPECT_EQ(later.Credentials().ApiKey(), earlierApiKey) << "the key pair outlives a start";
    const httplib::Result reply =
        later.Client()->Post(ProviderServer::kRecognitionPath,
                             RecognitionBody(earlierToken, TextPicture({kEnglishLine})), kFormType);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const Json result = Json::parse(reply->body);
    ASSERT_TRUE(result.contains("words_result")) << reply->body;
    EXPECT_EQ(result.at("words_result").at(0).at("words"), kEnglishLine.toStdString());
}

// A token signed with the data folder's key for the provider's key pair, but past its
// expiry, as one issued thirty days ago would be.
TEST_F(ProviderServerTest, ExpiredTokenGetsError111) {
    // Minted by the test with the provider's own signing key and key pair, so only the time is
    // wrong.
    const AccessTokens tokens(provider.Credentials().TokenSigningKey());
    const std::string keyId =
        tokens.KeyIdOf(provider.Credentials().ApiKey(), provider.Credentials().SecretKey());
    const std::string expired =
        tokens.Issue(keyId, AccessTokens::Clock::now() - std::chrono::seconds(1));
    const Json error = Recognise(WithImage(expired, kPictureBase64));
    EXPECT_EQ(error.at("error_code"), 111) << error;
    EXPECT_EQ(error.at("error_msg"), "Access token expired");

    // The same for a key pair the provider does not know is refused as invalid.
    const std::string stranger = tokens.Issue(tokens.KeyIdOf("someone", "else"));
    // Everything is valid except the key id, which is refused as 110 rather than 111.
    EXPECT_EQ(Recognise(WithImage(stranger, kPictureBase64)).at("error_code"), 110);
}

struct SlowPicture {
    const char* name;
    friend void PrintTo(const SlowPicture& c, std::ostream* os) { *os << c.name; }
    std::string (*picture)();
};

class RecognitionOverItsTime : public testing::TestWithParam<SlowPicture> {};

// A recognition that takes longer than its limit (shortened here) is given up and
// answered with the cloud service's error for a failed recognition, soon after the limit,
// and the provider goes on serving.
TEST_P(RecognitionOverItsTime, IsAnsweredWithRecognizeError) {
    using namespace std::chrono;
    constexpr milliseconds kLimit{300};
    TempFolder folder{"ocrsnap-provider"};
    // The shortened limit is passed in at construction.
    const RunningProvider provider(folder.Path(), 1, kLimit);
    const std::string token = provider.FetchToken();
    const std::string body = RecognitionBody(token, GetParam().picture());
    const auto start = steady_clock::now();
    const httplib::Result reply =
        provider.Client()->Post(ProviderServer::kRecognitionPath, body, kFormType);
    const auto took = steady_clock::now() - start;
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const Json error = Json::parse(reply->body);
    EXPECT_EQ(error.at("error_code"), 216630) << reply->body;
    EXPECT_EQ(error.at("error_msg"), "recognize error");
    // Picture decoding, layout and the last piece of work before the engine looks at the
    // clock again come on top of the limit: a few seconds on a busy machine, not the
    // minute that the noise takes to recognise.
    EXPECT_LT(took, seconds(15));
    // One more request gets a reply, so the provider is still serving after giving up.
    EXPECT_TRUE(provider.Client()->Post(ProviderServer::kTokenPath, "grant_type=x", kFormType));
}

INSTANTIATE_TEST_SUITE_P(Pictures, RecognitionOverItsTime,
                         testing::Values(SlowPicture{"ManyLinesOfText",
                                                     [] {
                                                         // 40 lines of both texts, more than the limit
                                                         // allows.
                                                         std::vector<QString> lines(
                                                             40, kChineseLine + kEnglishLine);
                                                         return TextPicture(lines);
                                                     }},
                                         SlowPicture{"NoiseOf2048Squared",
                                                     [] {
                                                         return NoisePicture(2048, 2048);
                                                     }}),
                         [](const testing::TestParamInfo<SlowPicture>& info) {
                             return info.param.name;
                         });

// Only the headers are sent: the refusal must come without the body being read.
TEST_F(ProviderServerTest, BodyOver16MBIsRefusedBeforeItIsRead) {
    // Content-Length 16777217, one over 16 MB, with no body after the headers; a 413 shows the
    // check uses the declared length.
    const std::string headers = "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(16 * 1024 * 1024 + 1) + "\r\n\r\n";
    const std::string reply =
        RawTlsExchange(provider.Port(), provider.Credentials().CaCertificatePath(), headers);
    EXPECT_EQ(RawReplyStatus(reply), 413) << reply;
    // The message names the limit in bytes, 16 * 1024 * 1024.
    EXPECT_NE(RawReplyBody(reply).find("16777216 bytes"), std::string::npos) << reply;
}

TEST_F(ProviderServerTest, BodyOfExactly16MBIsRead) {
    // 16 MB of form fields the server does not use: read, then answered with a token error.
    const std::string body = "access_token=x&padding=" + std::string(16 * 1024 * 1024 - 23, 'A');
    ASSERT_EQ(body.size(), 16u * 1024 * 1024);
    // 110 shows the whole body was read and the made-up token x refused.
    EXPECT_EQ(Recognise(body).at("error_code"), 110);
}

} // namespace
