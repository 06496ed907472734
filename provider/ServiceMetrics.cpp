/*
 * Keeps request counts and a histogram of recognition times under one mutex, and renders them as
 * Prometheus text together with gauges passed in at scrape time. CountRequest clamps the status
 * and reduces the error to a bounded label before using the triple as a map key, which keeps the
 * number of series limited. CountRecognition files each time into the first bucket whose bound it
 * does not exceed. Text turns the per-bucket counts into the cumulative counts that the histogram
 * format expects.
 */
#include "provider/ServiceMetrics.h"

#include <cstdio>
#include <sstream>

namespace {

// An error label as it is, when it is a code (digits) or a word of lower-case letters and
// "_" of reasonable length, as the provider's own errors are; "other" for anything else,
// so that no label carries what a client sent.
std::string SafeErrorLabel(const std::string& error) {
    // An empty error, from a request that succeeded, gets its own label apart from the words and
    // codes.
    if (error.empty())
        return "none";
    // For example "18" is a code and "invalid_grant" is a word, while ten digits or "Bad-Token"
    // become "other".
    const bool code =
        error.size() <= 9 && error.find_first_not_of("0123456789") == std::string::npos;
    const bool word = error.size() <= 40 &&
                      error.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
    return code || word ? error : "other";
}

// With %.6g the bounds print as "0.25" or "60", without trailing zeros.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

void Gauge(std::ostringstream& out, const char* name, const char* help, std::size_t value) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n"
        << name << ' ' << value << '\n';
}

} // namespace

// Other falls through to the same "other" as any value outside the listed ones.
const char* ServiceMetrics::EndpointLabel(Endpoint endpoint) {
    switch (endpoint) {
    case Endpoint::Token:
        return "token";
    case Endpoint::Recognition:
        return "recognition";
    case Endpoint::Health:
        return "healthz";
    case Endpoint::Metrics:
        return "metrics";
    case Endpoint::Other:
        break;
    }
    return "other";
}

void ServiceMetrics::CountRequest(Endpoint endpoint, int status, const std::string& error) {
    // Statuses come from the server itself; the bound only keeps the label set closed.
    const int safeStatus = status >= 100 && status <= 599 ? status : 0;
    const std::lock_guard lock(mutex_);
    ++requests_[{endpoint, safeStatus, SafeErrorLabel(error)}];
}

void ServiceMetrics::CountRecognition(std::chrono::steady_clock::duration time) {
    const double seconds = std::chrono::duration<double>(time).count();
    // Finds the first bucket whose bound is not below the time. A time of 0.3 s passes 0.1 and
    // 0.25 and lands in 0.5, exactly 0.5 s lands there too, and 75 s passes all ten bounds to
    // index 10, the extra +Inf slot of bucketCounts_.
    std::size_t bucket = 0;
    while (bucket < kRecognitionBuckets.size() && seconds > kRecognitionBuckets[bucket])
        ++bucket;
    // Only the updates are under the lock; the bucket search needs none.
    const std::lock_guard lock(mutex_);
    ++bucketCounts_[bucket];
    recognitionSeconds_ += seconds;
    ++recognitions_;
}

std::string ServiceMetrics::Text(const Gauges& gauges) const {
    std::ostringstream out;
    // One lock covers the whole text, so the counts, the sum and the count agree within a scrape.
    const std::lock_guard lock(mutex_);
    out << "# HELP ocrsnap_provider_requests_total Requests answered, by endpoint, HTTP status "
           "and error (an OAuth error or a recognition error_code).\n"
           "# TYPE ocrsnap_provider_requests_total counter\n";
    // The map is ordered by endpoint, status and error, which keeps the lines in a stable order
    // between scrapes.
    for (const auto& [key, count] : requests_) {
        const auto& [endpoint, status, error] = key;
        out << "ocrsnap_provider_requests_total{endpoint=\"" << EndpointLabel(endpoint)
            << "\",status=\"" << status << "\",error=\"" << error << "\"} " << count << '\n';
    }
    out << "# HELP ocrsnap_provider_recognition_seconds Time of the recognitions that ran, "
           "from their turn to their result.\n"
           "# TYPE ocrsnap_provider_recognition_seconds histogram\n";
    // Buckets in this format count everything up to their bound: counts of 3 and 1 in the first
    // two buckets print as 3 and 4, and the +Inf line equals the _count line.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < bucketCounts_.size(); ++i) {
        cumulative += bucketCounts_[i];
        const std::string bound =
            i < kRecognitionBuckets.size() ? Number(kRecognitionBuckets[i]) : "+Inf";
        out << "ocrsnap_provider_recognition_seconds_bucket{le=\"" << bound << "\"} " << cumulative
            << '\n';
    }
    out << "ocrsnap_provider_recognition_seconds_sum " << Number(recognitionSeconds_) << '\n'
        << "ocrsnap_provider_recognition_seconds_count " << recognitions_ << '\n';
    out << "# HELP ocrsnap_provider_recognitions_abandoned_total Recognitions given up because "
           "their client had closed its connection, while waiting for their turn or running.\n"
           "# TYPE ocrsnap_provider_recognitions_abandoned_total counter\n"
           "ocrsnap_provider_recognitions_abandoned_total "
        << gauges.recognitionsAbandoned << '\n';
    Gauge(out, "ocrsnap_provider_recognitions_running", "Recognitions running now.",
          gauges.recognitionsRunning);
    Gauge(out, "ocrsnap_provider_recognitions_waiting",
          "Recognitions waiting for their turn (the queue's length).", gauges.recognitionsWaiting);
    Gauge(out, "ocrsnap_provider_recognitions_waiting_max",
          "Recognitions that may wait; one more is refused with error_code 18.",
          gauges.recognitionsWaitingMax);
    Gauge(out, "ocrsnap_provider_open_connections", "Client connections open now.",
          gauges.openConnections);
    Gauge(out, "ocrsnap_provider_body_budget_bytes_held", "Bytes of large request bodies held now.",
          gauges.bodyBytesHeld);
    Gauge(out, "ocrsnap_provider_body_budget_bytes_held_unproven",
          "Bytes of large request bodies held now whose first field is not yet a valid access "
          "token.",
          gauges.bodyBytesHeldUnproven);
    Gauge(out, "ocrsnap_provider_body_budget_bytes",
          "Bytes of large request bodies that may be held at once.", gauges.bodyBytesCapacity);
    Gauge(out, "ocrsnap_provider_key_pairs", "Key pairs that get access tokens.", gauges.keyPairs);
    return out.str();
}
