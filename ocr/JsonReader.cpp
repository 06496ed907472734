/*
 * Parses wide text into one shared nlohmann document and hands out JsonValue and JsonArray handles
 * that point into it while sharing its ownership, so any handle keeps the whole document alive.
 * Wrong shapes never throw: a failed parse, a missing member or a non-array gives nothing. The
 * first operation applied to nothing then throws JsonError through Node, which is how a malformed
 * reply surfaces.
 */
#include "ocr/JsonReader.h"

#include "base/TextCodec.h"
#include "ocr/TransportErrors.h"

#include <nlohmann/json.hpp>

namespace {

// Shared by both handle types, so the message names the operation, e.g. "JSON member applied to
// nothing".
[[noreturn]] void ThrowNothing(const char* operation) {
    throw JsonError(std::string("JSON ") + operation + " applied to nothing");
}

} // namespace

JsonValue JsonValue::Parse(const std::u16string& text) {
    // nlohmann/json reads UTF-8; the wide text converts to it without loss.
    auto document = std::make_shared<nlohmann::json>(
        nlohmann::json::parse(WideToAnsi(text), nullptr, /*allow_exceptions=*/false));
    // With allow_exceptions false, bad input yields a discarded value instead of an exception, and
    // it becomes nothing here.
    if (document->is_discarded())
        return {};
    return JsonValue(std::move(document));
}

const nlohmann::json& JsonValue::Node(const char* operation) const {
    if (!node_)
        ThrowNothing(operation);
    return *node_;
}

JsonValue JsonValue::Member(const std::u16string& name) const {
    const nlohmann::json& node = Node("member");
    if (!node.is_object())
        return {};
    const auto found = node.find(WideToAnsi(name));
    if (found == node.end())
        return {};
    // Aliasing constructor: the result points at the member but shares node_'s ownership, so it
    // stays valid after every other handle is gone.
    return JsonValue(std::shared_ptr<const nlohmann::json>(node_, &*found));
}

std::u16string JsonValue::StringOf() const {
    const nlohmann::json& node = Node("string of");
    if (node.is_string())
        return AnsiToWide(node.get_ref<const std::string&>());
    // A non-string is dumped as JSON text, e.g. the number 42 gives "42" and an object its
    // serialized form.
    return AnsiToWide(node.dump());
}

JsonArray JsonValue::ArrayOf() const {
    const nlohmann::json& node = Node("array of");
    if (!node.is_array())
        return {};
    return JsonArray(node_);
}

const nlohmann::json& JsonArray::Node(const char* operation) const {
    if (!node_)
        ThrowNothing(operation);
    return *node_;
}

std::size_t JsonArray::Length() const {
    return Node("length").size();
}

JsonValue JsonArray::Item(std::size_t index) const {
    const nlohmann::json& node = Node("item");
    // The index equal to the size is also past the end, e.g. item 3 of an array of 3 throws.
    if (index >= node.size())
        throw JsonError("JSON item " + std::to_string(index) + " of an array of " +
                        std::to_string(node.size()));
    return JsonValue(std::shared_ptr<const nlohmann::json>(node_, &node[index]));
}
