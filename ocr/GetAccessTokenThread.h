#pragma once

#include "platform/WorkerThread.h"

#include <string>

// The worker of the token action: exchanges the API key and the secret key for an
// access token (client-credentials grant) in a thread of its own. Created suspended;
// WorkerThread::Start runs it. Touches no widget: its results are its fields, read by
// the completion handler in the GUI thread.
class TGetAccessTokenThread : public WorkerThread {
public:
    TGetAccessTokenThread(std::string apiKey, std::string secretKey);

    // The status of a token action under way, the first StatusText.
    static constexpr const char* kRunningStatus = "获取授权中";

    std::string ApiKey;      // sent as the client id
    std::string SecretKey;   // sent as the client secret
    std::string AccessToken; // the token received; empty unless the exchange succeeded
    std::string StatusText;  // "获取授权中", then "授权成功" or "授权失败"

protected:
    void Execute() override;
};
