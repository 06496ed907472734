#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

// The figures of a running provider for whoever runs it, written in the Prometheus text
// format for GET /metrics: requests by endpoint, status and error, the time recognitions
// take as a histogram, and the gauges of the moment (ServiceMetrics::Gauges). Labels come
// from fixed sets only: an unknown path counts as the endpoint "other", and an error
// label that is not one of the provider's own words or codes as "other". Nothing of a
// request's content (keys, tokens, pictures, text) ever becomes a figure. Thread-safe.
class ServiceMetrics {
public:
    enum class Endpoint { Token, Recognition, Health, Metrics, Other };

    // What is so at the moment of a scrape, from the parts that know it.
    struct Gauges {
        std::size_t recognitionsRunning = 0;
        std::size_t recognitionsWaiting = 0;
        std::size_t recognitionsWaitingMax = 0;
        std::size_t openConnections = 0;
        std::size_t bodyBytesHeld = 0;
        std::size_t bodyBytesHeldUnproven = 0; // of bodies without a valid token yet
        std::size_t bodyBytesCapacity = 0;
        // A counter kept by the server: recognitions given up because their client left.
        std::size_t recognitionsAbandoned = 0;
        std::size_t keyPairs = 0;
    };

    // The upper bounds of the histogram's buckets, in seconds (the last, +Inf, is implied).
    static constexpr std::array<double, 10> kRecognitionBuckets{0.1, 0.25, 0.5, 1,  2.5,
                                                                5,   10,   20,  40, 60};

    // Counts one answered request. `error` is the error of the reply ("" for none): an
    // OAuth error word or a recognition error code.
    void CountRequest(Endpoint endpoint, int status, const std::string& error);

    // Counts one recognition that ran for `time`.
    void CountRecognition(std::chrono::steady_clock::duration time);

    // Counts the recognition of its scope when the scope ends, however it ends.
    class RecognitionTiming {
    public:
        explicit RecognitionTiming(ServiceMetrics& metrics)
            : metrics_(metrics), start_(std::chrono::steady_clock::now()) {}
        ~RecognitionTiming() {
            metrics_.CountRecognition(std::chrono::steady_clock::now() - start_);
        }
        RecognitionTiming(const RecognitionTiming&) = delete;
        RecognitionTiming& operator=(const RecognitionTiming&) = delete;

    private:
        ServiceMetrics& metrics_;
        const std::chrono::steady_clock::time_point start_;
    };

    // The text for GET /metrics.
    std::string Text(const Gauges& gauges) const;

    static const char* EndpointLabel(Endpoint endpoint);

private:
    mutable std::mutex mutex_;
    std::map<std::tuple<Endpoint, int, std::string>, std::uint64_t> requests_;
    std::array<std::uint64_t, kRecognitionBuckets.size() + 1> bucketCounts_{};
    double recognitionSeconds_ = 0;
    std::uint64_t recognitions_ = 0;
};
