#include "provider/FormBodyReader.h"

#include <algorithm>

#include "provider/FormDecoder.h"

namespace {

// A first field longer than this is no access token: the body is read on as one of a
// client not yet known, without waiting for the field's end.
constexpr std::size_t kLongestFirstField = 4096;

} // namespace

FormBodyReader::FormBodyReader(BodyBudget* budget, std::uint64_t expectedBytes,
                               std::uint64_t maxBytes, FirstFieldCheck check)
    : expectedBytes_(std::min(expectedBytes, maxBytes)), maxBytes_(maxBytes),
      check_(std::move(check)) {
    if (budget != nullptr)
        charge_.emplace(budget->Open());
}

FormBodyReader::Outcome FormBodyReader::Read(const httplib::ContentReader& reader) {
    const bool complete =
        reader([this](const char* data, std::size_t length) { return Take(data, length); });
    return complete ? Outcome::Complete : stoppedBy_;
}

std::uint64_t FormBodyReader::UnreadBytes() const {
    return expectedBytes_ > body_.size() ? expectedBytes_ - body_.size() : 0;
}

bool FormBodyReader::Take(const char* data, std::size_t length) {
    if (body_.size() + length > maxBytes_) {
        stoppedBy_ = Outcome::TooLarge;
        return false;
    }
    if (!decided_)
        return TakeBeforeTheVerdict(data, length);
    if (!Charge(length)) {
        stoppedBy_ = Outcome::NoRoom;
        return false;
    }
    body_.append(data, length);
    return true;
}

// The bytes before the first field is judged are charged only once it is: a key holder's
// first bytes would otherwise count against the share of clients without a key, and be
// refused while that share is full. They are few (the longest first field and one read),
// no more than a small request holds uncharged.
bool FormBodyReader::TakeBeforeTheVerdict(const char* data, std::size_t length) {
    body_.append(data, length);
    CheckFirstField();
    if (!decided_)
        return true;
    if (stoppedBy_ == Outcome::Refused)
        return false;
    if (charge_ && !charge_->GrowTo(body_.capacity())) {
        stoppedBy_ = Outcome::NoRoom;
        return false;
    }
    return true;
}

// The charge covers the memory the body takes: its room doubles as it fills, as a
// string's would, but never past what the head announced.
bool FormBodyReader::Charge(std::size_t length) {
    const std::size_t needed = body_.size() + length;
    if (needed <= body_.capacity())
        return true;
    const std::uint64_t doubled = std::max<std::uint64_t>(2 * body_.capacity(), needed);
    const auto room = static_cast<std::size_t>(
        std::min(doubled, std::max<std::uint64_t>(expectedBytes_, needed)));
    if (charge_ && !charge_->GrowTo(room))
        return false;
    body_.reserve(room);
    return true;
}

void FormBodyReader::CheckFirstField() {
    const std::size_t end = body_.find('&');
    if (end == std::string::npos) {
        decided_ = body_.size() > kLongestFirstField;
        return;
    }
    decided_ = true;
    const std::string_view field(body_.data(), end);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::optional<std::string> value = DecodeFormText(field.substr(equals + 1));
    if (!value)
        return; // the decoder of the whole body says what is wrong
    switch (check_ ? check_(std::string(field.substr(0, equals)), *value) : Verdict::Unknown) {
    case Verdict::Unknown:
        break;
    case Verdict::Proven:
        if (charge_)
            charge_->Prove();
        break;
    case Verdict::Refused:
        stoppedBy_ = Outcome::Refused;
        break;
    }
}
