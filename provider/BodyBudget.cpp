#include "provider/BodyBudget.h"

BodyBudget::Reservation& BodyBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        if (budget_ != nullptr)
            budget_->Release(bytes_);
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

BodyBudget::Reservation::~Reservation() {
    if (budget_ != nullptr)
        budget_->Release(bytes_);
}

std::optional<BodyBudget::Reservation> BodyBudget::TryReserve(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    if (bytes > capacity_ - held_)
        return std::nullopt;
    held_ += bytes;
    return Reservation(*this, bytes);
}

std::size_t BodyBudget::Held() const {
    const std::lock_guard lock(mutex_);
    return held_;
}

void BodyBudget::Release(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
}
