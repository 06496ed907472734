/*
 * Reads the served chain and key files and checks that they belong together, turning each failure
 * into a runtime_error that names the file.
 */
#include "provider/ServedCertificate.h"

#include <stdexcept>

#include "base/PrivateFile.h"
#include "provider/CertificateMaker.h"

namespace {

// A file that cannot be read and one whose text the reader rejects get different messages; only a
// runtime_error from the reader is rewrapped.
template <class Reader> auto ReadPem(const std::string& path, const char* what, Reader reader) {
    std::string pem;
    try {
        pem = ReadWholeFile(path);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("cannot read the ") + what + ": " + error.what());
    }
    try {
        return reader(pem);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(
            path + " does not hold a " + what +
            " in PEM form (a key with a passphrase is not taken): " + error.what());
    }
}

} // namespace

void CheckServedCertificate(const std::string& chainFile, const std::string& keyFile) {
    const X509Handle certificate =
        ReadPem(chainFile, "certificate", CertificateMaker::CertificateFromPem);
    const PkeyHandle key = ReadPem(keyFile, "private key", CertificateMaker::PrivateKeyFromPem);
    // Returns 1 only when the key matches the certificate.
    if (X509_check_private_key(certificate.get(), key.get()) != 1)
        throw std::runtime_error(keyFile + " is not the key of the certificate in " + chainFile);
}
