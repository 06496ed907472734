#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

// The bytes of request bodies the provider holds at once. A request reserves the length
// of its body before the body is read and keeps the reservation until it is answered;
// when the body does not fit beside the ones already held, the caller refuses the
// request instead of reading it.
class BodyBudget {
public:
    explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // Bytes reserved until the reservation ends.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

        std::size_t Bytes() const { return bytes_; }

    private:
        friend class BodyBudget;
        Reservation(BodyBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}

        BodyBudget* budget_;
        std::size_t bytes_;
    };

    // Reserves `bytes` when they fit beside the reservations held; nothing otherwise.
    std::optional<Reservation> TryReserve(std::size_t bytes);

    std::size_t Capacity() const { return capacity_; }
    std::size_t Held() const;

private:
    void Release(std::size_t bytes);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::size_t held_ = 0;
};
