#include "provider/ReadyFile.h"

#include <stdexcept>

#include "base/PrivateFile.h"

namespace {

std::string Line(const char* name, const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error(std::string("cannot write the ready file: the value of ") + name +
                                 " holds a line break");
    return std::string(name) + "=" + value + "\n";
}

} // namespace

std::string ProviderHost(const std::string& address, int port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string ReadyFileText(const ReadySettings& settings) {
    return Line("OCRSNAP_PROVIDER_HOST", settings.host) + Line("OCRSNAP_CA_FILE", settings.caFile) +
           Line("OCRSNAP_DEFAULT_API_KEY", settings.apiKey) +
           Line("OCRSNAP_DEFAULT_SECRET_KEY", settings.secretKey);
}

void WriteReadyFile(const std::string& path, const ReadySettings& settings) {
    // Scripts name the file in folders that others may write too (/tmp): a link or a file
    // someone else put there is refused rather than followed.
    WritePrivateFile(path, ReadyFileText(settings), FinalLink::Refuse);
}
