/*
 * Pins the text ReadyFileText writes: four NAME=value lines in a fixed order, each value copied
 * byte for byte. A value holding a line break is refused with a runtime_error that names the
 * variable. ProviderHost joins a host and a port, putting an IPv6 address in brackets.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "provider/ReadyFile.h"

namespace {

TEST(ReadyFile, FourLinesInTheProgramsNames) {
    EXPECT_EQ(ReadyFileText({"127.0.0.1:8443", "/home/u/p/ca.crt", "Ab1", "Cd2"}),
              "OCRSNAP_PROVIDER_HOST=127.0.0.1:8443\n"
              "OCRSNAP_CA_FILE=/home/u/p/ca.crt\n"
              "OCRSNAP_DEFAULT_API_KEY=Ab1\n"
              "OCRSNAP_DEFAULT_SECRET_KEY=Cd2\n");
    // Blanks, quotes and "=" are kept as they are: the reader takes the rest of the line.
    EXPECT_EQ(ReadyFileText({"h:1", "/a b/'x'=$y/ca.crt", "k", "s"}),
              "OCRSNAP_PROVIDER_HOST=h:1\nOCRSNAP_CA_FILE=/a b/'x'=$y/ca.crt\n"
              "OCRSNAP_DEFAULT_API_KEY=k\nOCRSNAP_DEFAULT_SECRET_KEY=s\n");
}

TEST(ReadyFile, ValueWithALineBreakIsRefused) {
    // The first value would add a second OCRSNAP_PROVIDER_HOST line after its newline, and the
    // second holds a lone carriage return; both must be refused.
    for (const char* folder : {"/a\nOCRSNAP_PROVIDER_HOST=elsewhere:1/ca.crt", "/a\r/ca.crt"}) {
        try {
            ReadyFileText({"127.0.0.1:8443", folder, "k", "s"});
            // Reached only when no exception came out, so a value that is silently accepted fails
            // the test.
            ADD_FAILURE() << "a line break went into the file";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("OCRSNAP_CA_FILE holds a line break"),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST(ReadyFile, HostPutsAnIpv6AddressInBrackets) {
    EXPECT_EQ(ProviderHost("127.0.0.1", 8443), "127.0.0.1:8443");
    EXPECT_EQ(ProviderHost("localhost", 1), "localhost:1");
    // The brackets keep the address's own colons apart from the colon before the port: "::1" and
    // 40000 give "[::1]:40000".
    EXPECT_EQ(ProviderHost("::1", 40000), "[::1]:40000");
}

} // namespace
