/*
 * Loads libssl at first use through dlopen and fills a table of function pointers with dlsym, so
 * OpenSSL is bound at run time rather than linked into the program. Get keeps the outcome of a
 * single attempt in a function-local static: either the filled table or the text of why it failed.
 * A failure is stored and thrown again as TlsError on every later call, so the load is tried only
 * once. Resolve looks the names up in a fixed order and stops at the first one not found.
 */
#include "ocr/OpenSslLibrary.h"

#include "ocr/TransportErrors.h"

#include <string>

#include <dlfcn.h>

namespace {

// libssl of OpenSSL 3, the version the program is built against.
constexpr const char* kLibraryName = "libssl.so.3";

// Casts dlsym's result to the member's own pointer type, which the header declares as decltype of
// the real function, so the signature matches. Returns false when the symbol is absent.
template <class Function> bool Find(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

struct Loaded {
    const OpenSslLibrary* library = nullptr;
    std::string failure; // when there is none
};

} // namespace

const OpenSslLibrary& OpenSslLibrary::Get() {
    // The lambda runs once, at the first call, and C++ makes concurrent first callers wait for it.
    // Its result, success or failure, lasts for the rest of the process, so a failed load is not
    // retried.
    static const Loaded loaded = []() -> Loaded {
        // Its own namespace of symbols: nothing else of the program resolves against it.
        void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return {nullptr, dlerror()};
        // Static so that the table outlives the lambda and the pointer stored in loaded stays
        // valid. It is only constructed once dlopen has succeeded.
        static OpenSslLibrary functions;
        // The first absent name becomes the failure text, for example "libssl.so.3 has no
        // SSL_write_ex".
        if (const char* missing = functions.Resolve(handle))
            return {nullptr, std::string(kLibraryName) + " has no " + missing};
        return {&functions, {}};
    }();
    // Every call after a failed load throws again with the same stored text.
    if (loaded.library == nullptr)
        throw TlsError("cannot load OpenSSL: " + loaded.failure);
    return *loaded.library;
}

const char* OpenSslLibrary::Resolve(void* handle) {
    // libcrypto's functions are found through libssl's own dependencies.
    const char* missing = nullptr;
    const auto find = [&](const char* name, auto& function) {
        // Once missing is set, later names are not looked up, so missing keeps the first absent
        // name rather than the last.
        if (missing == nullptr && !Find(handle, name, function))
            missing = name;
    };
    find("ERR_get_error", errGetError);
    find("ERR_peek_error", errPeekError);
    find("ERR_clear_error", errClearError);
    find("ERR_error_string_n", errErrorStringN);
    find("BIO_new_mem_buf", bioNewMemBuf);
    find("BIO_free", bioFree);
    find("PEM_X509_INFO_read_bio", pemX509InfoReadBio);
    find("X509_INFO_free", x509InfoFree);
    find("OPENSSL_sk_num", skNum);
    find("OPENSSL_sk_value", skValue);
    find("OPENSSL_sk_pop_free", skPopFree);
    find("X509_STORE_add_cert", x509StoreAddCert);
    find("X509_VERIFY_PARAM_set1_ip_asc", x509VerifyParamSet1IpAsc);
    find("X509_verify_cert_error_string", x509VerifyCertErrorString);
    find("TLS_client_method", tlsClientMethod);
    find("SSL_CTX_new", sslCtxNew);
    find("SSL_CTX_free", sslCtxFree);
    find("SSL_CTX_ctrl", sslCtxCtrl);
    find("SSL_CTX_set_options", sslCtxSetOptions);
    find("SSL_CTX_set_verify", sslCtxSetVerify);
    find("SSL_CTX_set_default_verify_paths", sslCtxSetDefaultVerifyPaths);
    find("SSL_CTX_get_cert_store", sslCtxGetCertStore);
    find("SSL_new", sslNew);
    find("SSL_free", sslFree);
    find("SSL_set_fd", sslSetFd);
    find("SSL_ctrl", sslCtrl);
    find("SSL_set1_host", sslSet1Host);
    find("SSL_get0_param", sslGet0Param);
    find("SSL_connect", sslConnect);
    find("SSL_get_verify_result", sslGetVerifyResult);
    find("SSL_get_error", sslGetError);
    find("SSL_write_ex", sslWriteEx);
    find("SSL_read_ex", sslReadEx);
    find("SSL_shutdown", sslShutdown);
    // Null when every name was found.
    return missing;
}
