#pragma once

#include <string>

// Where the OCR provider is and which credentials stand in for empty edits. Read from
// the environment on each call, so a private deployment (or a test) can point the
// program elsewhere without a rebuild.

// The provider's API host, "host" or "host:port": OCRSNAP_PROVIDER_HOST when set and
// not empty, otherwise the provider's public API host.
std::string ProviderApiHost();

// The built-in credentials used when a key edit is empty: OCRSNAP_DEFAULT_API_KEY and
// OCRSNAP_DEFAULT_SECRET_KEY, empty when unset. This build ships no key of its own.
std::string DefaultApiKey();
std::string DefaultSecretKey();

// The two endpoints. Both are served over TLS, so the keys never travel in the clear.
std::string AccessTokenUrl();
std::string RecognitionUrl();
