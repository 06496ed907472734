/*
 * Parses the owner-only clients file into key pairs, line by line, and rejects the whole file at
 * its first bad line. Read gives an empty list when ReadOwnerOnlyFile finds no file, and otherwise
 * hands the text to Parse. Parse checks each line's three fields against the length and alphabet
 * rules and keeps names and API keys unique within the file. Every error names the file and the
 * line, never a key.
 */
#include "provider/ClientsFile.h"

#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "provider/OwnerOnlyFile.h"

namespace {

constexpr std::size_t kMaxNameLength = 64;
constexpr std::size_t kMinKeyLength = 16;
constexpr std::size_t kMaxKeyLength = 128;
constexpr std::string_view kLettersAndDigits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool MadeOf(const std::string& text, const std::string& alphabet) {
    // This is also true for an empty text, so length bounds have to be checked separately.
    return text.find_first_not_of(alphabet) == std::string::npos;
}

// The fields of a line split at blanks and tabs.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    std::string word;
    while (words >> word)
        fields.push_back(word);
    return fields;
}

// What is wrong with a key, or nothing. The key itself is never part of the message.
std::optional<std::string> KeyFault(const char* what, const std::string& key) {
    // The message gives only the bounds and the alphabet. A 15-character key and one with a space
    // get the same text, so a log line never holds key material.
    if (key.size() < kMinKeyLength || key.size() > kMaxKeyLength ||
        !MadeOf(key, std::string(kLettersAndDigits) + "-_."))
        return std::string("the ") + what + " must be " + std::to_string(kMinKeyLength) + " to " +
               std::to_string(kMaxKeyLength) + " letters, digits and \"-_.\"";
    return std::nullopt;
}

} // namespace

std::vector<ClientKeyPair> ClientsFile::Read(const std::string& path) {
    const std::optional<std::string> text = ReadOwnerOnlyFile(path);
    return text ? Parse(*text, path) : std::vector<ClientKeyPair>{};
}

std::vector<ClientKeyPair> ClientsFile::Parse(const std::string& text, const std::string& path) {
    std::vector<ClientKeyPair> clients;
    // Seeded with the default name, so a line named "default" fails as a duplicate and gets the
    // keys.env wording below.
    std::set<std::string> names{kDefaultClientName};
    std::set<std::string> apiKeys;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::vector<std::string> fields = Fields(line);
        // Only a first field that starts with '#' makes a comment line; a '#' later on the line is
        // part of a field.
        if (fields.empty() || fields[0].starts_with('#'))
            continue;
        const auto fail = [&](const std::string& why) {
            throw std::runtime_error(path + ", line " + std::to_string(number) + ": " + why);
        };
        if (fields.size() != 3)
            fail("expected a name, an API key and a secret key, found " +
                 std::to_string(fields.size()) + " fields");
        ClientKeyPair client{fields[0], fields[1], fields[2]};
        // No lower bound is needed for the name: Fields never yields an empty word, so a name has
        // at least one character.
        if (client.name.size() > kMaxNameLength ||
            !MadeOf(client.name, std::string(kLettersAndDigits) + "-_.@"))
            fail("a name must be 1 to " + std::to_string(kMaxNameLength) +
                 " letters, digits and \"-_.@\"");
        if (!names.insert(client.name).second)
            fail("the name " + client.name +
                 (client.name == kDefaultClientName ? " is the key pair of keys.env"
                                                    : " is given twice"));
        if (const std::optional<std::string> fault = KeyFault("API key", client.apiKey))
            fail(*fault);
        if (const std::optional<std::string> fault = KeyFault("secret key", client.secretKey))
            fail(*fault);
        // This only checks within the file. A clash with the default pair's API key is caught
        // later by ClientKeys::Load.
        if (!apiKeys.insert(client.apiKey).second)
            fail("the API key of " + client.name + " is that of another client");
        clients.push_back(std::move(client));
    }
    return clients;
}
