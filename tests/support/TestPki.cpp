/*
 * Builds a throwaway PKI with OpenSSL. Each TestPki makes a P-256 key and a self-signed CA
 * certificate, valid from an hour ago to a week ahead. It writes the CA certificate as PEM into a
 * folder of its own and removes that folder when it goes. Issue makes a fresh key and a server
 * certificate with the requested names and validity, signed by that CA or, when asked, by its own
 * key. SharedTestPki and LoopbackIdentity give one CA and one default identity for the whole
 * process, made on first use.
 */
#include "support/TestPki.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace {

// Turns every failed OpenSSL step into an exception that names the step.
void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what + " failed");
}

EvpPkeyPtr MakeKey() {
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EC key generation");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Check(extension != nullptr, "making an extension");
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    Check(added == 1, "adding an extension");
}

X509Ptr MakeCertificate(EVP_PKEY* key, const std::string& commonName, long fromSeconds,
                        long toSeconds) {
    // Gives each certificate in the process its own serial number, starting at 1; the atomic keeps
    // concurrent callers from sharing one.
    static std::atomic<long> serial{1};
    X509Ptr cert(X509_new());
    Check(cert != nullptr, "X509_new");
    // The value 2 means X.509 version 3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Validity is in seconds relative to now, and negative values lie in the past: the CA's -3600
    // starts an hour back.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toSeconds);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // A length of -1 lets OpenSSL measure the null-terminated text, and a location of -1 appends
    // the entry.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    return cert;
}

} // namespace

TestPki::TestPki() {
    // The process ID and a counter keep folder names apart across processes and across several
    // TestPki objects in one process.
    static std::atomic<int> counter{0};
    const auto base = std::filesystem::temp_directory_path() /
                      ("ocrsnap-pki-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(base);
    folder_ = base.string();

    ca_.key = MakeKey();
    // Each CA has a name of its own: a verifier looks issuers up by name.
    ca_.cert = MakeCertificate(ca_.key.get(), "ocrsnap test CA " + base.filename().string(), -3600,
                               7 * 24 * 3600);
    // Issuer equal to subject, together with signing by its own key below, makes the CA
    // self-signed.
    X509_set_issuer_name(ca_.cert.get(), X509_get_subject_name(ca_.cert.get()));
    // The extensions go in before X509_sign because the signature covers them.
    AddExtension(ca_.cert.get(), ca_.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca_.cert.get(), ca_.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca_.cert.get(), ca_.cert.get(), NID_subject_key_identifier, "hash");
    Check(X509_sign(ca_.cert.get(), ca_.key.get(), EVP_sha256()) > 0, "signing the CA");

    caFile_ = (base / "ca.pem").string();
    FILE* file = std::fopen(caFile_.c_str(), "w");
    Check(file != nullptr, "opening ca.pem");
    const int written = PEM_write_X509(file, ca_.cert.get());
    std::fclose(file);
    Check(written == 1, "writing ca.pem");
}

TestPki::~TestPki() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

ServerIdentity TestPki::Issue(const IdentityRequest& request) const {
    ServerIdentity identity;
    identity.key = MakeKey();
    // The first DNS name, or else the first IP address, becomes the common name, so a request must
    // carry at least one of the two.
    const std::string commonName =
        request.dnsNames.empty() ? request.ipAddresses.front() : request.dnsNames.front();
    identity.cert = MakeCertificate(identity.key.get(), commonName, request.validFromSeconds,
                                    request.validToSeconds);
    X509* issuer = request.selfSigned ? identity.cert.get() : ca_.cert.get();
    EVP_PKEY* signingKey = request.selfSigned ? identity.key.get() : ca_.key.get();
    // The issuer name matches whichever key signs the certificate: the CA's subject, or the
    // certificate's own subject when self-signed.
    X509_set_issuer_name(identity.cert.get(), X509_get_subject_name(issuer));

    std::string names;
    for (const std::string& dns : request.dnsNames)
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const std::string& ip : request.ipAddresses)
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    if (!names.empty())
        AddExtension(identity.cert.get(), issuer, NID_subject_alt_name, names);
    // Marks the certificate as an end entity that may only be used for server authentication.
    AddExtension(identity.cert.get(), issuer, NID_basic_constraints, "CA:FALSE");
    AddExtension(identity.cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    Check(X509_sign(identity.cert.get(), signingKey, EVP_sha256()) > 0, "signing a server cert");
    return identity;
}

TestPki& SharedTestPki() {
    // A function-local static is made once, on the first call, even when threads race. Its folder
    // is removed when static objects are destroyed at exit.
    static TestPki pki;
    return pki;
}

const ServerIdentity& LoopbackIdentity() {
    // Issued once from the shared CA with a default-constructed request, and kept for the rest of
    // the process.
    static const ServerIdentity identity = SharedTestPki().Issue();
    return identity;
}
