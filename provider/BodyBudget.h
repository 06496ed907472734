#pragma once

#include <cstddef>
#include <mutex>

// The bytes of request bodies the provider holds at once. A body is charged as its bytes
// arrive, not as its head announces them, so that a client holds only what it has really
// sent. Bodies whose client has not yet shown a valid access token share a smaller part of
// the budget: clients without a key cannot take the room of those with one.
class BodyBudget {
public:
    BodyBudget(std::size_t capacity, std::size_t unprovenCapacity)
        : capacity_(capacity), unprovenCapacity_(unprovenCapacity) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // The bytes charged for one body, until the charge ends.
    class Charge {
    public:
        Charge(Charge&& other) noexcept
            : budget_(other.budget_), bytes_(other.bytes_), proven_(other.proven_) {
            other.budget_ = nullptr;
        }
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;
        Charge& operator=(Charge&&) = delete;
        ~Charge();

        // Raises the charge to `bytes` in all. False, and nothing more charged, when they
        // do not fit.
        bool GrowTo(std::size_t bytes);

        // The body's client has shown a valid access token: from now on its bytes count
        // against the whole budget only.
        void Prove();

        std::size_t Bytes() const { return bytes_; }

    private:
        friend class BodyBudget;
        explicit Charge(BodyBudget& budget) : budget_(&budget) {}

        BodyBudget* budget_;
        std::size_t bytes_ = 0;
        bool proven_ = false;
    };

    // A charge of nothing yet, for a body whose client is not yet known.
    Charge Open() { return Charge(*this); }

    std::size_t Capacity() const { return capacity_; }
    std::size_t UnprovenCapacity() const { return unprovenCapacity_; }
    std::size_t Held() const;
    std::size_t HeldUnproven() const;

private:
    const std::size_t capacity_;
    const std::size_t unprovenCapacity_;
    mutable std::mutex mutex_;
    std::size_t held_ = 0;
    std::size_t heldUnproven_ = 0;
};
