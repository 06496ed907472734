#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <httplib.h>

#include "provider/BodyBudget.h"

// Reads a form body as it arrives. Its first field is looked at as soon as it is whole:
// the program sends its access token first, so a request whose token is refused is
// answered before its picture has arrived, and one whose token is valid has its bytes
// counted as a key holder's. From that verdict on, its bytes are charged to the body
// budget as they come (for a body that the budget covers).
class FormBodyReader {
public:
    // What the first field says about the client.
    enum class Verdict { Unknown, Proven, Refused };
    using FirstFieldCheck =
        std::function<Verdict(const std::string& name, const std::string& value)>;

    enum class Outcome {
        Complete, // the whole body is in Body()
        Refused,  // the first field was refused; the rest is unread
        TooLarge, // over maxBytes
        NoRoom,   // the budget has no room for the bytes that came
        Broken,   // the connection failed or its deadline passed
    };

    // A body of at most `maxBytes`, of which `expectedBytes` are announced (maxBytes when
    // unknown); `budget` is charged when it is given.
    FormBodyReader(BodyBudget* budget, std::uint64_t expectedBytes, std::uint64_t maxBytes,
                   FirstFieldCheck check);

    Outcome Read(const httplib::ContentReader& reader);

    const std::string& Body() const { return body_; }
    // The bytes announced but not read, after an outcome other than Complete.
    std::uint64_t UnreadBytes() const;

private:
    bool Take(const char* data, std::size_t length);
    bool TakeBeforeTheVerdict(const char* data, std::size_t length);
    bool Charge(std::size_t length);
    void CheckFirstField();

    const std::uint64_t expectedBytes_;
    const std::uint64_t maxBytes_;
    const FirstFieldCheck check_;
    std::optional<BodyBudget::Charge> charge_;
    std::string body_;
    bool decided_ = false;
    Outcome stoppedBy_ = Outcome::Broken;
};
