#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "provider/BodyBudget.h"
#include "provider/FormBodyReader.h"

// Outcomes by name in failure messages.
void PrintTo(FormBodyReader::Outcome outcome, std::ostream* out) {
    static constexpr const char* kNames[] = {"Complete", "Refused", "TooLarge", "NoRoom", "Broken"};
    *out << kNames[static_cast<int>(outcome)];
}

namespace {

constexpr std::size_t kCapacity = 1024 * 1024;
constexpr std::size_t kUnprovenCapacity = 256 * 1024;
constexpr std::size_t kReadBytes = 4096; // what one read of the connection gives at most

// A body delivered in reads of kReadBytes, as the connection gives it.
httplib::ContentReader ReaderOf(const std::string& body) {
    return httplib::ContentReader(
        [&body](const httplib::ContentReceiver& receive) {
            for (std::size_t at = 0; at < body.size(); at += kReadBytes) {
                if (!receive(body.data() + at, std::min(kReadBytes, body.size() - at)))
                    return false;
            }
            return true;
        },
        [](const httplib::MultipartContentHeader&, const httplib::ContentReceiver&) {
            return false;
        });
}

// The first field "access_token=good" proves the client, "access_token=bad" is refused.
FormBodyReader::Verdict CheckToken(const std::string& name, const std::string& value) {
    if (name != "access_token")
        return FormBodyReader::Verdict::Unknown;
    return value == "good" ? FormBodyReader::Verdict::Proven : FormBodyReader::Verdict::Refused;
}

struct BodyCase {
    const char* name;
    std::string firstField;
    FormBodyReader::Outcome outcome;
    std::size_t heldUnprovenAtTheEnd; // of the whole budget, the clients' without a key
};

class FormBodyReaderBudget : public testing::TestWithParam<BodyCase> {};

// Clients without a key fill their share of the budget; then a body of 512 KiB arrives.
// A key holder's is read whole from its first byte on, the others are stopped without
// taking more of the clients' share without a key.
TEST_P(FormBodyReaderBudget, JudgesTheFirstFieldBeforeChargingTheBody) {
    BodyBudget budget(kCapacity, kUnprovenCapacity);
    BodyBudget::Charge keyless = budget.Open();
    ASSERT_TRUE(keyless.GrowTo(kUnprovenCapacity));

    const std::string body = GetParam().firstField + "&image=" + std::string(512 * 1024, 'A');
    FormBodyReader reader(&budget, body.size(), 2 * body.size(), CheckToken);
    const FormBodyReader::Outcome outcome = reader.Read(ReaderOf(body));

    EXPECT_EQ(outcome, GetParam().outcome);
    EXPECT_EQ(budget.HeldUnproven(), GetParam().heldUnprovenAtTheEnd);
    if (outcome == FormBodyReader::Outcome::Complete) {
        EXPECT_EQ(reader.Body(), body);
        EXPECT_GE(budget.Held(), kUnprovenCapacity + body.size()) << "the body is charged";
    } else {
        EXPECT_EQ(budget.Held(), kUnprovenCapacity) << "nothing of the stopped body is held";
        EXPECT_GE(reader.UnreadBytes(), body.size() - 2 * kReadBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, FormBodyReaderBudget,
    testing::Values(BodyCase{"ValidToken", "access_token=good", FormBodyReader::Outcome::Complete,
                             kUnprovenCapacity},
                    BodyCase{"RefusedToken", "access_token=bad", FormBodyReader::Outcome::Refused,
                             kUnprovenCapacity},
                    BodyCase{"NoToken", "detect_direction=true", FormBodyReader::Outcome::NoRoom,
                             kUnprovenCapacity},
                    // A first field too long to be a token is judged without waiting for its end.
                    BodyCase{"LongFirstField", "image=" + std::string(64 * 1024, 'A'),
                             FormBodyReader::Outcome::NoRoom, kUnprovenCapacity}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// With room in the share, a body without a token is charged to it as it arrives, and the
// charge ends with the reader.
TEST(FormBodyReaderBudget, BodiesWithoutATokenUseTheSmallerShare) {
    BodyBudget budget(kCapacity, kUnprovenCapacity);
    const std::string body = "image=" + std::string(128 * 1024, 'A');
    {
        FormBodyReader reader(&budget, body.size(), 2 * body.size(), CheckToken);
        ASSERT_EQ(reader.Read(ReaderOf(body)), FormBodyReader::Outcome::Complete);
        EXPECT_GE(budget.HeldUnproven(), body.size());
        EXPECT_LE(budget.HeldUnproven(), kUnprovenCapacity);
    }
    EXPECT_EQ(budget.Held(), 0u);
    EXPECT_EQ(budget.HeldUnproven(), 0u);
}

} // namespace
