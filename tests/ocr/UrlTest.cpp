/*
 * Checks SplitUrl against a table of accepted URLs and the scheme, host, port and path each must
 * yield. It also checks that every malformed or non-HTTP URL throws ProviderError.
 */
#include "ocr/Url.h"
#include "ocr/TransportErrors.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    std::string url;
    UrlParts parts;
};

// Lets gtest name a failing parameterized case by its URL instead of printing the struct's raw
// bytes.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.url;
}

class SplitUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(SplitUrlTest, SplitsSchemeHostPortAndPath) {
    EXPECT_EQ(SplitUrl(GetParam().url), GetParam().parts);
}

// The cases show the accepted forms. The scheme is lower-cased but the host keeps its case. The
// port defaults to 443 or 80 by scheme, an absent path becomes "/", and brackets are stripped from
// an IPv6 host.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitUrlTest,
    testing::Values(UrlCase{"https://aip.baidubce.com/oauth/2.0/token",
                            {"https", "aip.baidubce.com", 443, "/oauth/2.0/token"}},
                    UrlCase{"http://aip.baidubce.com/oauth/2.0/token",
                            {"http", "aip.baidubce.com", 80, "/oauth/2.0/token"}},
                    UrlCase{"https://localhost:8443/rest/2.0/ocr/v1/accurate_basic",
                            {"https", "localhost", 8443, "/rest/2.0/ocr/v1/accurate_basic"}},
                    UrlCase{"HTTP://Host", {"http", "Host", 80, "/"}},
                    UrlCase{"http://[::1]:81/p", {"http", "::1", 81, "/p"}},
                    UrlCase{"https://[::1]/p", {"https", "::1", 443, "/p"}}));

TEST(SplitUrl, RefusesWhatIsNotAnHttpUrl) {
    for (const char* url :
         {"", "aip.baidubce.com/oauth", "ftp://h/p", "https:///p", "https://:443/p", "https://h:0/",
          "https://h:70000/", "https://h:x/", "https://h:/", "https://user@h/", "https://h /p",
          "https://h/p\r\nX: y", "http://[::1/p", "http://[::1]x/p"}) {
        // Streaming the URL names the rejected input, since one test loops over all of them.
        EXPECT_THROW(SplitUrl(url), ProviderError) << url;
    }
}

} // namespace
