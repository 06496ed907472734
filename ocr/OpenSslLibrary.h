#pragma once

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// The functions of OpenSSL (libssl, and libcrypto beneath it) that NetConnection calls,
// loaded by the first TLS connection rather than with the program: loading them costs
// every start about 1 ms before the window is shown, and the first connection is made
// after it. Each member is the OpenSSL function of the same name without its prefix's
// underscores (sslCtxNew: SSL_CTX_new); the macros of the API are written out over
// sslCtxCtrl, sslCtrl and the OPENSSL_sk_ functions where they are used.
//
// Loaded once and never unloaded.
class OpenSslLibrary {
public:
    // The functions; throws TlsError naming the cause when OpenSSL cannot be loaded.
    // Safe from any thread.
    static const OpenSslLibrary& Get();

    decltype(&ERR_get_error) errGetError;
    decltype(&ERR_peek_error) errPeekError;
    decltype(&ERR_clear_error) errClearError;
    decltype(&ERR_error_string_n) errErrorStringN;
    decltype(&BIO_new_mem_buf) bioNewMemBuf;
    decltype(&BIO_free) bioFree;
    decltype(&PEM_X509_INFO_read_bio) pemX509InfoReadBio;
    decltype(&X509_INFO_free) x509InfoFree;
    decltype(&OPENSSL_sk_num) skNum;
    decltype(&OPENSSL_sk_value) skValue;
    decltype(&OPENSSL_sk_pop_free) skPopFree;
    decltype(&X509_STORE_add_cert) x509StoreAddCert;
    decltype(&X509_VERIFY_PARAM_set1_ip_asc) x509VerifyParamSet1IpAsc;
    decltype(&X509_verify_cert_error_string) x509VerifyCertErrorString;
    decltype(&TLS_client_method) tlsClientMethod;
    decltype(&SSL_CTX_new) sslCtxNew;
    decltype(&SSL_CTX_free) sslCtxFree;
    decltype(&SSL_CTX_ctrl) sslCtxCtrl;
    decltype(&SSL_CTX_set_options) sslCtxSetOptions;
    decltype(&SSL_CTX_set_verify) sslCtxSetVerify;
    decltype(&SSL_CTX_set_default_verify_paths) sslCtxSetDefaultVerifyPaths;
    decltype(&SSL_CTX_get_cert_store) sslCtxGetCertStore;
    decltype(&SSL_new) sslNew;
    decltype(&SSL_free) sslFree;
    decltype(&SSL_set_fd) sslSetFd;
    decltype(&SSL_ctrl) sslCtrl;
    decltype(&SSL_set1_host) sslSet1Host;
    decltype(&SSL_get0_param) sslGet0Param;
    decltype(&SSL_connect) sslConnect;
    decltype(&SSL_get_verify_result) sslGetVerifyResult;
    decltype(&SSL_get_error) sslGetError;
    decltype(&SSL_write_ex) sslWriteEx;
    decltype(&SSL_read_ex) sslReadEx;
    decltype(&SSL_shutdown) sslShutdown;

private:
    OpenSslLibrary() = default;
    // Fills every function from the library `handle`; the name of the first one missing,
    // or null.
    const char* Resolve(void* handle);
};
