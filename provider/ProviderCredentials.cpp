/*
 * Sets up the provider's data folder. LoadOrCreate checks that the folder is not someone else's,
 * makes it, and takes an exclusive flock on it. It then either creates a full set of certificates
 * and keys, or reads an existing full set back and checks that the pieces match. The five files of
 * kAllFiles are all or nothing; the token signing key is loaded or made afterwards on its own,
 * still under the lock. Every failure ends in an exception whose text is meant for the user.
 */
#include "provider/ProviderCredentials.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "base/FileDescriptor.h"
#include "base/PrivateFile.h"
#include "base/UserFolders.h"
#include "provider/CertificateMaker.h"
#include "provider/ClientsFile.h"
#include "provider/RandomText.h"
#include "provider/TokenSigningKey.h"

namespace {

// These are the files that must be present together or not at all; token.key is left out because
// LoadOrCreate deals with it separately.
constexpr std::array<const char*, 5> kAllFiles = {
    ProviderCredentials::kCaCertificateFile, ProviderCredentials::kCaKeyFile,
    ProviderCredentials::kServerCertificateFile, ProviderCredentials::kServerKeyFile,
    ProviderCredentials::kKeysFile};

// lstat does not follow links, so a symbolic link, even a dangling one, counts as the file being
// there.
bool FileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A folder that exists and holds things, none of them the provider's files, belongs to
// something else (a folder named by mistake): the provider neither writes its keys into
// it nor makes it owner-only.
void RefuseForeignFolder(const std::string& directory) {
    std::error_code error;
    std::filesystem::directory_iterator entry(directory, error);
    if (error || entry == std::filesystem::directory_iterator())
        return; // not there yet, or empty (or unreadable, which the lock below reports)
    for (const char* file : kAllFiles)
        if (FileExists(directory + "/" + file))
            return;
    // A clients file or signing key put there before the first start is the provider's too.
    for (const char* file : {ProviderCredentials::kTokenSigningKeyFile, ClientsFile::kFileName})
        if (FileExists(directory + "/" + file))
            return;
    // The error names the first entry the iterator returned, as an example of a foreign file.
    throw std::runtime_error(directory + " holds files that are not the provider's (such as " +
                             entry->path().filename().string() +
                             "); name an empty or new folder with --data-dir");
}

// Only ASCII digits and letters pass, whatever the locale. An empty text passes too, so callers
// check the length first.
bool IsAlphanumeric(const std::string& text) {
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!digit && !letter)
            return false;
    }
    return true;
}

// Holds an exclusive lock on the folder while it is read or filled, so that two
// providers started at once on a fresh folder do not mix their files.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& directory)
        : folder_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // LOCK_EX blocks until any other holder of the lock releases it. errno then comes from
        // whichever of open or flock failed.
        if (!folder_.IsOpen() || ::flock(folder_.Get(), LOCK_EX) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot lock " + directory);
    }

private:
    FileDescriptor folder_; // closing it releases the lock
};

// The comment line and the two NAME=value lines are exactly the form that ReadKeys reads back.
std::string KeysFileText(const std::string& apiKey, const std::string& secretKey) {
    return "# The key pair that gets access tokens from this ocrsnap-provider.\n"
           "API_KEY=" +
           apiKey + "\nSECRET_KEY=" + secretKey + "\n";
}

} // namespace

std::string ProviderCredentials::DefaultDirectory() {
    const std::optional<std::string> dataHome = DataHome();
    if (!dataHome)
        throw std::runtime_error("there is no home folder to keep the provider's data in; "
                                 "name a folder with --data-dir");
    return *dataHome + "/ocrsnap/provider";
}

ProviderCredentials ProviderCredentials::LoadOrCreate(const std::string& directory) {
    // The foreign-folder check runs before the folder is made or its mode is touched, so a refused
    // folder is left as it was.
    RefuseForeignFolder(directory);
    MakePrivateFolder(directory);
    // The lock lasts until LoadOrCreate returns, covering the count below, the writes and the
    // signing key.
    const DirectoryLock lock(directory);
    ProviderCredentials credentials(directory);

    std::string missing;
    std::size_t present = 0;
    for (const char* file : kAllFiles) {
        if (FileExists(credentials.PathOf(file)))
            ++present;
        else
            missing += std::string(missing.empty() ? "" : ", ") + file;
    }
    // None present means a fresh folder, and all five means a set to load. Three present, for
    // example, gives a message listing the two missing files, and nothing is written.
    if (present == 0) {
        credentials.Create();
    } else if (present == kAllFiles.size()) {
        credentials.Load();
    } else {
        throw std::runtime_error(directory + " holds only some of the provider's files (" +
                                 missing +
                                 " missing); move the folder away to have a new set made");
    }
    // The signing key is handled outside the all-or-nothing rule, so it is obtained both after
    // Create and after Load.
    credentials.tokenSigningKey_ = LoadOrCreateTokenSigningKey(credentials.TokenSigningKeyPath());
    return credentials;
}

void ProviderCredentials::Create() {
    const KeyPairCertificate authority = CertificateMaker::MakeAuthority();
    const KeyPairCertificate server = CertificateMaker::MakeServerCertificate(authority);
    apiKey_ = RandomAlphanumeric(kApiKeyLength);
    secretKey_ = RandomAlphanumeric(kSecretKeyLength);
    // The keys file goes last: the folder is complete once it is there.
    WritePrivateFile(PathOf(kCaKeyFile), CertificateMaker::PrivateKeyToPem(authority.key.get()));
    WritePrivateFile(PathOf(kCaCertificateFile),
                     CertificateMaker::CertificateToPem(authority.certificate.get()));
    WritePrivateFile(PathOf(kServerKeyFile), CertificateMaker::PrivateKeyToPem(server.key.get()));
    WritePrivateFile(PathOf(kServerCertificateFile),
                     CertificateMaker::CertificateToPem(server.certificate.get()));
    WritePrivateFile(PathOf(kKeysFile), KeysFileText(apiKey_, secretKey_));
    created_ = true;
}

void ProviderCredentials::Load() {
    ReadKeys();
    CheckCertificates();
}

void ProviderCredentials::ReadKeys() {
    const std::string path = KeysPath();
    // getline splits on newlines. Lines are numbered from 1 for the messages, and blank lines and
    // # lines still count.
    std::istringstream lines(ReadWholeFile(path));
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = path + ", line " + std::to_string(number) + ": ";
        const std::size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        // A line without '=' takes the whole line as the name and gets an empty value, so a bare
        // API_KEY fails the length check below.
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        std::string* target = name == "API_KEY"      ? &apiKey_
                              : name == "SECRET_KEY" ? &secretKey_
                                                     : nullptr;
        if (target == nullptr)
            throw std::runtime_error(where + "expected API_KEY=... or SECRET_KEY=...");
        // Valid values are never empty, so a non-empty target means the name already appeared on
        // an earlier line.
        if (!target->empty())
            throw std::runtime_error(where + name + " is given twice");
        const std::size_t length = target == &apiKey_ ? kApiKeyLength : kSecretKeyLength;
        // For instance, an API_KEY of 23 characters, or of 24 that include a dash, is refused.
        if (value.size() != length || !IsAlphanumeric(value))
            throw std::runtime_error(where + name + " must be " + std::to_string(length) +
                                     " letters and digits");
        *target = value;
    }
    // When both keys are missing, only API_KEY is named.
    if (apiKey_.empty() || secretKey_.empty())
        throw std::runtime_error(path + " lacks " + (apiKey_.empty() ? "API_KEY" : "SECRET_KEY"));
}

// A server certificate that its key or its authority does not match would only show up as
// failing handshakes; the start stops here instead, with the reason.
void ProviderCredentials::CheckCertificates() const {
    // Reads a file, parses it with the given reader and prefixes any runtime_error with the file's
    // path, so the user learns which file failed.
    const auto read = [this](const char* file, auto reader) {
        try {
            return reader(ReadWholeFile(PathOf(file)));
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(PathOf(file) + ": " + error.what());
        }
    };
    const X509Handle authority = read(kCaCertificateFile, CertificateMaker::CertificateFromPem);
    const X509Handle server = read(kServerCertificateFile, CertificateMaker::CertificateFromPem);
    const PkeyHandle serverKey = read(kServerKeyFile, CertificateMaker::PrivateKeyFromPem);
    // The CA key is parsed only to prove that it reads back; the result is dropped.
    read(kCaKeyFile, CertificateMaker::PrivateKeyFromPem);
    // X509_check_private_key returns 1 only when the key matches the certificate's public key.
    if (X509_check_private_key(server.get(), serverKey.get()) != 1)
        throw std::runtime_error(ServerKeyPath() + " is not the key of " + ServerCertificatePath());
    // X509_verify returns 1 only when the server certificate's signature checks out against the
    // authority's public key.
    if (X509_verify(server.get(), X509_get0_pubkey(authority.get())) != 1)
        throw std::runtime_error(ServerCertificatePath() + " is not signed by " +
                                 CaCertificatePath());
}
