/*
 * Keeps two process-wide TransportOptions under one mutex. The getters return copies, so an
 * exchange keeps the limits it started with even if a test sets new ones partway through.
 */
#include "ocr/TransportOptions.h"

#include <mutex>

namespace {

TransportOptions RecognitionDefaults() {
    TransportOptions options;
    options.replyTimeout = kRecognitionReplyTimeout;
    // 120000 ms plus one minute gives 180000 ms, so the overall deadline does not cut off the
    // longer wait for the reply.
    options.exchangeTimeout = kRecognitionReplyTimeout + std::chrono::minutes(1);
    return options;
}

// Both are read by the workers' threads and set by tests in the main thread.
std::mutex optionsMutex;
TransportOptions defaultOptions;
TransportOptions recognitionOptions = RecognitionDefaults();

} // namespace

TransportOptions DefaultTransportOptions() {
    const std::lock_guard lock(optionsMutex);
    return defaultOptions;
}

void SetDefaultTransportOptions(const TransportOptions& options) {
    const std::lock_guard lock(optionsMutex);
    defaultOptions = options;
}

TransportOptions RecognitionTransportOptions() {
    const std::lock_guard lock(optionsMutex);
    return recognitionOptions;
}

void SetRecognitionTransportOptions(const TransportOptions& options) {
    const std::lock_guard lock(optionsMutex);
    recognitionOptions = options;
}
