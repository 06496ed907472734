#pragma once

#include <string>
#include <vector>

// One key pair that may get access tokens, with the name its holder goes by.
struct ClientKeyPair {
    std::string name;
    std::string apiKey;
    std::string secretKey;
};

// The clients file of the data folder (clients.conf): a key pair for each desk or team
// besides the default pair of keys.env, one line each:
//
//   # name   API key                  secret key
//   room-12  Qm3x8TzL0aVn4Rk7Wc1Yp9Ud  h2Jd8sKq0LmN3vBx7ZtR4yWc6PgE1aFo
//
// fields separated by blanks or tabs, lines starting with "#" and empty lines ignored.
// A name is 1 to 64 letters, digits and "-_.@"; a key 16 to 128 letters, digits and
// "-_.". Names and API keys are unique, also against the default pair (named "default").
// The file must be owner-only (ReadOwnerOnlyFile).
class ClientsFile {
public:
    static constexpr const char* kFileName = "clients.conf";
    static constexpr const char* kDefaultClientName = "default";

    // The key pairs of the file at `path`; none when there is no file. A line that is
    // wrong throws std::runtime_error naming the file, the line number and the fault,
    // never a key.
    static std::vector<ClientKeyPair> Read(const std::string& path);

    // The same from the text of a file, `path` naming it in messages.
    static std::vector<ClientKeyPair> Parse(const std::string& text, const std::string& path);
};
