/*
 * Makes P-256 keys and X.509 certificates through OpenSSL 3 and moves them to and from PEM text.
 * Both makers take one path: a fresh key, a bare certificate carrying it, an issuer name,
 * extensions in configuration syntax, and a SHA-256 signature by the issuer's key, which for the
 * authority is its own. Each OpenSSL call is checked at once. A failure becomes std::runtime_error
 * naming the step, with OpenSSL's first queued reason.
 */
#include "provider/CertificateMaker.h"

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

constexpr long kSecondsPerDay = 86400;
// Certificates start an hour in the past, so a clock that lags a little does not make
// a new certificate look not yet valid.
constexpr long kBackdateSeconds = 3600;
constexpr int kSerialBits = 127;

[[noreturn]] void ThrowOpenSslError(const std::string& step) {
    char reason[256] = "no reason given";
    // The earliest queued error is the one reported, cut to the buffer's size. Clearing the queue
    // afterwards keeps leftover errors from appearing as the reason for a later failure.
    const unsigned long code = ERR_get_error();
    if (code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error(step + " failed: " + reason);
}

void Check(bool ok, const std::string& step) {
    if (!ok)
        ThrowOpenSslError(step);
}

PkeyHandle MakeKey() {
    PkeyHandle key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "making an EC key");
    return key;
}

void SetRandomSerial(X509* certificate) {
    const BignumHandle serial(BN_new());
    // 127 random bits give a positive serial below 2^127, which fits in 16 octets. With
    // BN_RAND_TOP_ANY the top bit may be zero, so the serial can be shorter.
    Check(serial && BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
          "making a serial number");
    Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr,
          "setting the serial number");
}

void SetSubject(X509* certificate, const char* commonName) {
    X509_NAME* name = X509_get_subject_name(certificate);
    // Length -1 makes OpenSSL measure the value up to its NUL. Location -1 appends and set 0
    // starts a new entry, so O comes before CN.
    const auto add = [name](const char* field, const char* value) {
        Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value), -1, -1,
                                         0) == 1,
              std::string("setting the subject ") + field);
    };
    add("O", "ocrsnap local provider");
    add("CN", commonName);
}

// A version 3 certificate for `key` with a random serial number and the usual validity,
// not yet signed and without extensions.
X509Handle MakeBareCertificate(EVP_PKEY* key, const char* commonName) {
    X509Handle certificate(X509_new());
    Check(certificate != nullptr, "making a certificate");
    Check(X509_set_version(certificate.get(), X509_VERSION_3) == 1, "setting the version");
    SetRandomSerial(certificate.get());
    // Validity runs from an hour before now to 3650 * 86400 = 315360000 seconds after now, which
    // fits even a 32-bit long.
    Check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kBackdateSeconds) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(certificate.get()),
                              CertificateMaker::kValidityDays * kSecondsPerDay) != nullptr,
          "setting the validity");
    Check(X509_set_pubkey(certificate.get(), key) == 1, "setting the public key");
    SetSubject(certificate.get(), commonName);
    return certificate;
}

// Adds one extension written in OpenSSL's configuration syntax, in the context of the
// certificate and its issuer (which the key identifiers need).
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // The issuer is where the authority key identifier is taken from; for the self-signed
    // authority, issuer and subject are the same certificate.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const X509ExtensionHandle extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    Check(extension != nullptr, std::string("making the extension ") + OBJ_nid2sn(nid));
    Check(X509_add_ext(certificate, extension.get(), -1) == 1,
          std::string("adding the extension ") + OBJ_nid2sn(nid));
}

void Sign(X509* certificate, EVP_PKEY* issuerKey) {
    Check(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "signing the certificate");
}

BioHandle MemoryBio() {
    BioHandle bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr, "making a memory buffer");
    return bio;
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data pointer belongs to the BIO, so it is copied into the string before the caller's
    // handle frees the BIO.
    return std::string(data, static_cast<std::size_t>(size));
}

BioHandle ReadOnlyBio(const std::string& text) {
    // The buffer is not copied: the BIO reads from `text`, which each caller keeps alive for as
    // long as it reads.
    BioHandle bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    Check(bio != nullptr, "making a memory buffer");
    return bio;
}

} // namespace

KeyPairCertificate CertificateMaker::MakeAuthority() {
    KeyPairCertificate authority;
    authority.key = MakeKey();
    authority.certificate = MakeBareCertificate(authority.key.get(), "ocrsnap local provider CA");
    X509* certificate = authority.certificate.get();
    // Issuer and subject carry the same name, which makes the certificate self-signed in form.
    Check(X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) == 1,
          "setting the issuer");
    // pathlen:0 lets this authority sign end certificates but no further authority.
    AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The subject key identifier is added first, because keyid:always on the next line takes the
    // identifier from the issuer, here the certificate itself, and fails when none can be had.
    AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    AddExtension(certificate, certificate, NID_authority_key_identifier, "keyid:always");
    Sign(certificate, authority.key.get());
    return authority;
}

KeyPairCertificate CertificateMaker::MakeServerCertificate(const KeyPairCertificate& authority) {
    KeyPairCertificate server;
    server.key = MakeKey();
    server.certificate = MakeBareCertificate(server.key.get(), "localhost");
    X509* certificate = server.certificate.get();
    X509* issuer = authority.certificate.get();
    // The issuer name is copied from the authority's subject so that the two certificates chain.
    Check(X509_set_issuer_name(certificate, X509_get_subject_name(issuer)) == 1,
          "setting the issuer");
    AddExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate, issuer, NID_ext_key_usage, "serverAuth");
    // Both loopback addresses and the name localhost, so a client may reach the server by any of
    // the three.
    AddExtension(certificate, issuer, NID_subject_alt_name,
                 "IP:127.0.0.1,IP:0:0:0:0:0:0:0:1,DNS:localhost");
    AddExtension(certificate, issuer, NID_subject_key_identifier, "hash");
    AddExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
    Sign(certificate, authority.key.get());
    return server;
}

std::string CertificateMaker::CertificateToPem(X509* certificate) {
    const BioHandle bio = MemoryBio();
    Check(PEM_write_bio_X509(bio.get(), certificate) == 1, "writing a certificate");
    return BioText(bio.get());
}

std::string CertificateMaker::PrivateKeyToPem(EVP_PKEY* key) {
    const BioHandle bio = MemoryBio();
    // With no cipher given, the key is written unencrypted.
    Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a private key");
    return BioText(bio.get());
}

X509Handle CertificateMaker::CertificateFromPem(const std::string& pem) {
    const BioHandle bio = ReadOnlyBio(pem);
    X509Handle certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    Check(certificate != nullptr, "reading a certificate");
    return certificate;
}

PkeyHandle CertificateMaker::PrivateKeyFromPem(const std::string& pem) {
    const BioHandle bio = ReadOnlyBio(pem);
    // A key with a passphrase is refused rather than asked for on the terminal.
    const auto noPassphrase = [](char*, int, int, void*) {
        // Reporting a zero-length passphrase makes reading an encrypted key fail, and the Check
        // below turns that failure into an exception.
        return 0;
    };
    PkeyHandle key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    Check(key != nullptr, "reading a private key");
    return key;
}
