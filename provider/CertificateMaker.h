#pragma once

#include <string>

#include "provider/OpenSslHandles.h"

// A certificate with its private key.
struct KeyPairCertificate {
    PkeyHandle key;
    X509Handle certificate;
};

// Makes the provider's own small public-key infrastructure with the OpenSSL 3 API: a
// certificate authority that the program is told to trust, and a server certificate
// signed by it. Keys are ECDSA on P-256, signatures SHA-256. Every function throws
// std::runtime_error with OpenSSL's reason when a step fails.
class CertificateMaker {
public:
    static constexpr int kValidityDays = 3650;

    // A self-signed authority that may sign server certificates and nothing below them.
    static KeyPairCertificate MakeAuthority();

    // A certificate for a TLS server reached as 127.0.0.1, ::1 or localhost, signed by
    // the authority, with a key of its own.
    static KeyPairCertificate MakeServerCertificate(const KeyPairCertificate& authority);

    static std::string CertificateToPem(X509* certificate);
    static std::string PrivateKeyToPem(EVP_PKEY* key);
    static X509Handle CertificateFromPem(const std::string& pem);
    static PkeyHandle PrivateKeyFromPem(const std::string& pem);
};
