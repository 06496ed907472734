#pragma once

#include "platform/WorkerThread.h"

#include <string>

// The worker of the recognition action: posts the image payload with the access token
// to the recognition endpoint and gathers the recognised lines, in a thread of its own.
// Created suspended; WorkerThread::Start runs it. Touches no widget: its results are
// its fields, read by the completion handler in the GUI thread.
class TBaiduOCRThread : public WorkerThread {
public:
    // The payload comes first, then the token. A `languageType` (a code of
    // base/LanguageTypes.h) is sent as the request's language; empty sends none, and the
    // provider reads its default.
    TBaiduOCRThread(std::string imageBase64, std::string accessToken,
                    std::string languageType = {});

    std::string AccessToken;  // the access token to send
    std::string StatusText;   // "识别中", then "识别成功" or "识别失败"
    std::string ImageBase64;  // Base64 JPEG text with CR LF line breaks
    std::string ResultText;   // the recognised lines, each followed by CR LF
    std::string LanguageType; // the language asked for, or empty

protected:
    void Execute() override;
};
