#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

// Certificates made at test time: a test CA (its certificate written as PEM into a
// temporary folder, for SSL_CERT_FILE or OCRSNAP_CA_FILE) and server identities signed
// by it or by themselves. Keys are EC P-256, quick to make.

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// A certificate and its private key, for a TLS server.
struct ServerIdentity {
    X509Ptr cert;
    EvpPkeyPtr key;
};

struct IdentityRequest {
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1"};
    long validFromSeconds = -3600; // relative to now
    long validToSeconds = 24 * 3600;
    bool selfSigned = false; // signed by its own key instead of the CA
};

class TestPki {
public:
    // Makes the CA and writes its certificate to CaFile() in a fresh temporary folder.
    TestPki();
    ~TestPki(); // removes the folder
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& CaFile() const { return caFile_; }
    const std::string& Folder() const { return folder_; }

    ServerIdentity Issue(const IdentityRequest& request = {}) const;

private:
    std::string folder_;
    std::string caFile_;
    ServerIdentity ca_;
};

// One test CA for the whole test program, made on first use; its folder goes at exit.
TestPki& SharedTestPki();

// A certificate for localhost and 127.0.0.1 issued by SharedTestPki(), made on first use.
const ServerIdentity& LoopbackIdentity();
