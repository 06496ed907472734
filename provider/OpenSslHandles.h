/*
 * Gives OpenSSL objects unique_ptr owners: each handle type calls the matching OpenSSL free
 * function when it goes out of scope, so early returns and throws also release them.
 */
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// Owning handles for the OpenSSL objects the provider makes.
template <auto Free> struct OpenSslDeleter {
    // Free is a template argument, so the deleter carries no state and the function it calls is
    // fixed by the handle's type.
    template <class T> void operator()(T* object) const { Free(object); }
};

using PkeyHandle = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using X509Handle = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using X509ExtensionHandle = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;
using BioHandle = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;
using BignumHandle = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;
