#include "ocr/JsonReader.h"

#include "base/TextCodec.h"
#include "ocr/TransportErrors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace {

[[noreturn]] void ThrowNothing(const char* operation) {
    throw JsonError(std::string("JSON ") + operation + " applied to nothing");
}

// The deepest nesting of arrays and objects in `json`, found without recursion and
// without parsing: brackets inside strings do not count. Text that is not JSON gives
// some number; the parser refuses it anyway.
std::size_t NestingDepth(std::string_view json) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace

JsonValue JsonValue::Parse(const std::u16string& text) {
    // nlohmann/json reads UTF-8; the wide text converts to it without loss.
    const std::string json = WideToAnsi(text);
    // The parser and the destructor of a document work without recursion, but "string
    // of" writes a value out recursively, one call per level: a document nested deeper
    // than any reply needs is refused here, so no peer chooses how deep that goes.
    if (NestingDepth(json) > kMaxDepth)
        return {};
    auto document = std::make_shared<nlohmann::json>(
        nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false));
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
    return JsonValue(std::shared_ptr<const nlohmann::json>(node_, &*found));
}

std::u16string JsonValue::StringOf() const {
    const nlohmann::json& node = Node("string of");
    if (node.is_string())
        return AnsiToWide(node.get_ref<const std::string&>());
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
    if (index >= node.size())
        throw JsonError("JSON item " + std::to_string(index) + " of an array of " +
                        std::to_string(node.size()));
    return JsonValue(std::shared_ptr<const nlohmann::json>(node_, &node[index]));
}
