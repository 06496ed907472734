#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <string>

class JsonArray;

// The JSON reader of the workers, over wide (UTF-16) text. A JsonValue is either a value
// of a parsed document or nothing (the absence of a value). Every operation applied to
// nothing throws JsonError, so a reply of the wrong shape always ends as a failed
// exchange, never as an empty success.
class JsonValue {
public:
    // Nothing.
    JsonValue() = default;

    // The deepest nesting of arrays and objects that Parse accepts. The provider's replies
    // nest three levels deep.
    static constexpr std::size_t kMaxDepth = 256;

    // parse: the value that `text` holds as strict JSON; nothing when it does not parse
    // or nests arrays and objects deeper than kMaxDepth.
    static JsonValue Parse(const std::u16string& text);

    bool IsNothing() const { return node_ == nullptr; }

    // member: the value of the object member named exactly `name` (letter case
    // significant); nothing when this is not an object or has no such member.
    JsonValue Member(const std::u16string& name) const;

    // string of: a string's characters with its escapes resolved; any other value
    // written out as JSON text (a number gives its digits).
    std::u16string StringOf() const;

    // array of: this value as an array; a nothing array when it is not an array.
    JsonArray ArrayOf() const;

private:
    friend class JsonArray;
    explicit JsonValue(std::shared_ptr<const nlohmann::json> node) : node_(std::move(node)) {}
    const nlohmann::json& Node(const char* operation) const;

    // Points into a document that it keeps alive (shared_ptr aliasing).
    std::shared_ptr<const nlohmann::json> node_;
};

// An array of a parsed document, or nothing.
class JsonArray {
public:
    JsonArray() = default;

    bool IsNothing() const { return node_ == nullptr; }

    // length: the number of items.
    std::size_t Length() const;

    // item: the item at `index`, from 0 to Length() - 1; JsonError past the end.
    JsonValue Item(std::size_t index) const;

private:
    friend class JsonValue;
    explicit JsonArray(std::shared_ptr<const nlohmann::json> node) : node_(std::move(node)) {}
    const nlohmann::json& Node(const char* operation) const;

    std::shared_ptr<const nlohmann::json> node_;
};
