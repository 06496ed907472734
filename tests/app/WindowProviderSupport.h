#pragma once

// Helpers of the tests that run the main window's actions against an OCR provider on
// loopback: a provider over TLS with a certificate of a CA made at test time, which the
// process trusts through SSL_CERT_FILE, and OCRSNAP_PROVIDER_HOST pointing at it.

#include "support/LoopbackServer.h"
#include "support/TestPki.h"

#include "support/ScopedEnv.h"

#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// An HTTP reply carrying a JSON document.
inline std::string JsonReply(const std::string& json, const std::string& status = "200 OK") {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
           "\r\n\r\n" + json;
}

// One document that answers both exchanges: the token worker reads "access_token", the
// recognition worker "words_result".
inline std::string ProviderReply(const std::string& token, const std::string& wordsResult) {
    return JsonReply("{\"access_token\":\"" + token +
                     "\",\"expires_in\":2592000,\"words_result\":" + wordsResult + "}");
}

// The body of a recorded request (what follows the blank line).
inline std::string RequestBody(const std::string& request) {
    const auto end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// The first line of a recorded request.
inline std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

// Undoes the form encoding of one value: %XX escapes and "+" for a blank.
inline std::string FormDecode(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            out.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (value[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

// The raw (still encoded) value of `name` in a form body, empty when it is missing.
inline std::string FormField(const std::string& body, const std::string& name) {
    const std::string joined = "&" + body;
    const std::string key = "&" + name + "=";
    const auto at = joined.find(key);
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size();
    return joined.substr(start, joined.find('&', start) - start);
}

// A provider that this process trusts and that the workers use, replaced at will. The
// previous environment is restored by the destructor.
class TestProvider {
public:
    TestProvider() = default;
    TestProvider(const TestProvider&) = delete;
    TestProvider& operator=(const TestProvider&) = delete;

    // Starts a new server with `script`; the workers started from now on go to it. The
    // server before stays up (its requests can still be read) until the test ends.
    LoopbackServer& Serve(ServerScript script) {
        servers_.push_back(std::make_unique<LoopbackServer>(
            LoopbackServer::Options{"127.0.0.1", 0, &LoopbackIdentity()}, std::move(script)));
        setenv("OCRSNAP_PROVIDER_HOST", ("localhost:" + std::to_string(Current().Port())).c_str(),
               1);
        return Current();
    }
    LoopbackServer& Serve(const std::string& reply) {
        return Serve(ServerScript{ServerScript::Action::Reply, reply});
    }
    LoopbackServer& Current() { return *servers_.back(); }

    // Stops the current server: a connection it holds is closed.
    void StopCurrent() { servers_.back().reset(); }

private:
    ScopedEnv trustedCa_{"SSL_CERT_FILE", SharedTestPki().CaFile()};
    ScopedEnv caFile_{"OCRSNAP_CA_FILE", nullptr};
    ScopedEnv host_{"OCRSNAP_PROVIDER_HOST"}; // set by Serve
    std::vector<std::unique_ptr<LoopbackServer>> servers_;
};
