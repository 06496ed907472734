#pragma once

#include <string>

// What the provider needs to run and what its clients need to reach it, kept in one
// owner-only folder: a certificate authority (ca.crt, ca.key), a server certificate
// signed by it (server.crt, server.key), and the API key and secret key that get access
// tokens (keys.env, lines API_KEY=... and SECRET_KEY=..., which a shell can source), and
// the key that signs the access tokens (token.key, see TokenSigningKey.h).
//
// The first start makes them all; later starts read them back. A folder that holds
// only some of them, or files that do not read back, stop the start with a message;
// nothing in the folder is replaced then. The signing key is made whenever it is missing,
// also in a folder of an earlier version. A folder that holds other files and none of
// the provider's is refused and left as it was, permissions included.
class ProviderCredentials {
public:
    static constexpr std::size_t kApiKeyLength = 24;
    static constexpr std::size_t kSecretKeyLength = 32;

    static constexpr const char* kCaCertificateFile = "ca.crt";
    static constexpr const char* kCaKeyFile = "ca.key";
    static constexpr const char* kServerCertificateFile = "server.crt";
    static constexpr const char* kServerKeyFile = "server.key";
    static constexpr const char* kKeysFile = "keys.env";
    static constexpr const char* kTokenSigningKeyFile = "token.key";

    // ${XDG_DATA_HOME:-~/.local/share}/ocrsnap/provider, as base/UserFolders.h finds them.
    // Throws std::runtime_error when there is no home folder to go by.
    static std::string DefaultDirectory();

    // Reads the folder's credentials, or makes them when the folder has none. Throws
    // std::runtime_error with a message meant for the user.
    static ProviderCredentials LoadOrCreate(const std::string& directory);

    const std::string& Directory() const { return directory_; }
    std::string PathOf(const char* file) const { return directory_ + "/" + file; }
    std::string CaCertificatePath() const { return PathOf(kCaCertificateFile); }
    std::string ServerCertificatePath() const { return PathOf(kServerCertificateFile); }
    std::string ServerKeyPath() const { return PathOf(kServerKeyFile); }
    std::string KeysPath() const { return PathOf(kKeysFile); }
    std::string TokenSigningKeyPath() const { return PathOf(kTokenSigningKeyFile); }

    const std::string& ApiKey() const { return apiKey_; }
    const std::string& SecretKey() const { return secretKey_; }
    const std::string& TokenSigningKey() const { return tokenSigningKey_; }

    // True when this start made the credentials.
    bool WasCreated() const { return created_; }

private:
    explicit ProviderCredentials(std::string directory) : directory_(std::move(directory)) {}

    void Create();
    void Load();
    void ReadKeys();
    void CheckCertificates() const;

    std::string directory_;
    std::string apiKey_;
    std::string secretKey_;
    std::string tokenSigningKey_;
    bool created_ = false;
};
