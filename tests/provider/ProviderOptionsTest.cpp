/*
 * Checks how the provider reads its command line. Each test builds a fresh ProviderOptions, passes
 * an argument list to Parse, then inspects the public fields or the returned message. An empty
 * string back means the arguments were accepted; a refused list returns a message, and the
 * parameterised suite only requires a given fragment to appear in it. IsLoopbackAddress is tested
 * on its own against addresses that do and do not name this machine.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/ProviderOptions.h"

namespace {

// Lets tests pass a brace list: data() gives the argv-style array and size() the count. No program
// name goes in front, so the first element is already parsed as a flag, and an empty list gives a
// count of 0.
std::string Parse(ProviderOptions& options, const std::vector<const char*>& arguments) {
    return options.Parse(static_cast<int>(arguments.size()), arguments.data());
}

TEST(ProviderOptions, DefaultsToLoopbackPort8443) {
    ProviderOptions options;
    EXPECT_EQ(Parse(options, {}), "");
    EXPECT_EQ(options.address, "127.0.0.1");
    EXPECT_EQ(options.port, 8443);
    EXPECT_EQ(options.dataDirectory, "");
    EXPECT_EQ(options.readyFile, "");
    // The default thread count is not pinned down by the test, only bounded: at least 1 and at
    // most kMaxThreads.
    EXPECT_GE(options.EffectiveThreads(), 1u);
    EXPECT_LE(options.EffectiveThreads(), ProviderOptions::kMaxThreads);
}

TEST(ProviderOptions, ReadsEveryFlagInBothForms) {
    ProviderOptions options;
    // Mixes both spellings, '--flag value' and '--flag=value', and ends with a flag that takes no
    // value; port 0 is accepted as a value.
    EXPECT_EQ(Parse(options, {"--address", "::1", "--port=0", "--data-dir", "/tmp/p", "--threads=3",
                              "--ready-file", "/tmp/r", "--verbose"}),
              "");
    EXPECT_EQ(options.address, "::1");
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.dataDirectory, "/tmp/p");
    EXPECT_EQ(options.readyFile, "/tmp/r");
    EXPECT_EQ(options.EffectiveThreads(), 3u);
    EXPECT_TRUE(options.verbose);
    EXPECT_FALSE(options.help);

    ProviderOptions more;
    // A second, fresh object, so the first run's values cannot hide whether --address, --cert and
    // --key are read in either form.
    EXPECT_EQ(Parse(more, {"--address=0.0.0.0", "--cert", "/c.pem", "--key=/k.pem"}), "");
    EXPECT_EQ(more.address, "0.0.0.0");
    EXPECT_EQ(more.certificateFile, "/c.pem");
    EXPECT_EQ(more.keyFile, "/k.pem");
}

TEST(ProviderOptions, TakesAnyAddressOfThisMachine) {
    // Literal IPv4 and IPv6 addresses are taken, wildcard and link-local ones included, as is the
    // name localhost; the HostName case below shows other names are refused.
    for (const char* address : {"0.0.0.0", "::", "192.168.1.5", "fe80::1", "localhost"}) {
        ProviderOptions options;
        EXPECT_EQ(Parse(options, {"--address", address}), "") << address;
        EXPECT_EQ(options.address, address);
    }
}

// One refused argument list: name labels the generated test and is what PrintTo shows, and reason
// is a fragment that must appear in the returned message.
struct BadCase {
    const char* name;
    friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
    std::vector<const char*> arguments;
    std::string reason; // a part of the message
};

class ProviderOptionsRefused : public testing::TestWithParam<BadCase> {};

TEST_P(ProviderOptionsRefused, WithAMessageThatNamesTheFault) {
    ProviderOptions options;
    const std::string error = Parse(options, GetParam().arguments);
    // A substring check, so the message may say more than the reason; an empty message fails,
    // since finding a non-empty reason in it gives npos.
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ProviderOptionsRefused,
    testing::Values(BadCase{"HostName", {"--address", "example.com"}, "expected an IPv4 or IPv6"},
                    BadCase{"AddressWithPort", {"--address", "127.0.0.1:80"}, "expected an IPv4"},
                    BadCase{"CertWithoutKey", {"--cert", "a.pem"}, "--cert needs --key"},
                    BadCase{"KeyWithoutCert", {"--key=k.pem"}, "--key needs --cert"},
                    BadCase{"EmptyCert", {"--cert=", "--key", "k"}, "--cert needs a file name"},
                    BadCase{"MissingAddress", {"--address"}, "--address needs a value"},
                    BadCase{"PortTooLarge", {"--port", "65536"}, "0 to 65535"},
                    BadCase{"NegativePort", {"--port", "-1"}, "0 to 65535"},
                    BadCase{"PortNotANumber", {"--port", "84x"}, "0 to 65535"},
                    BadCase{"NoThreads", {"--threads", "0"}, "1 to 16"},
                    BadCase{"TooManyThreads", {"--threads", "17"}, "1 to 16"},
                    BadCase{"EmptyDataDir", {"--data-dir="}, "needs a folder name"},
                    BadCase{"MissingReadyFile", {"--ready-file"}, "--ready-file needs a value"},
                    BadCase{"EmptyReadyFile", {"--ready-file", ""}, "needs a file name"},
                    BadCase{"ValueForAFlagWithout", {"--verbose=yes"}, "takes no value"},
                    BadCase{"UnknownFlag", {"--bind", "x"}, "unknown argument --bind"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(IsLoopbackAddress, TakesOnlyThisMachine) {
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "0:0:0:0:0:0:0:1", "localhost"})
        EXPECT_TRUE(IsLoopbackAddress(address)) << address;
    // The IPv4-mapped form of a loopback address, the wildcards, other 127-less or 128 addresses,
    // the empty string and a loopback address with a trailing space must all be refused.
    for (const char* address :
         {"0.0.0.0", "128.0.0.1", "10.0.0.1", "::", "::ffff:127.0.0.1", "", "127.0.0.1 "})
        EXPECT_FALSE(IsLoopbackAddress(address)) << address;
}

} // namespace
