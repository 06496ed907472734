/*
 * Supplies the provider's host, its two endpoint URLs and fallback credentials from environment
 * variables, read through getenv on every call. Both URLs are built on ProviderApiHost, so a
 * single variable moves them together.
 */
#include "ocr/ProviderConfig.h"

#include <cstdlib>

namespace {

constexpr const char* kPublicApiHost = "aip.baidubce.com";

std::string EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and one set to "" both give an empty string.
    return value ? std::string(value) : std::string();
}

} // namespace

std::string ProviderApiHost() {
    std::string host = EnvironmentText("OCRSNAP_PROVIDER_HOST");
    return host.empty() ? std::string(kPublicApiHost) : host;
}

std::string DefaultApiKey() {
    return EnvironmentText("OCRSNAP_DEFAULT_API_KEY");
}

std::string DefaultSecretKey() {
    return EnvironmentText("OCRSNAP_DEFAULT_SECRET_KEY");
}

std::string AccessTokenUrl() {
    return "https://" + ProviderApiHost() + "/oauth/2.0/token";
}

std::string RecognitionUrl() {
    return "https://" + ProviderApiHost() + "/rest/2.0/ocr/v1/accurate_basic";
}
