/*
 * Charges move bytes into the budget's two totals under its mutex. GrowTo adds only the increase,
 * Prove takes a charge's bytes out of the unproven total, and the destructor returns whatever the
 * charge still holds.
 */
#include "provider/BodyBudget.h"

BodyBudget::Charge::~Charge() {
    if (budget_ == nullptr)
        return;
    const std::lock_guard lock(budget_->mutex_);
    budget_->held_ -= bytes_;
    if (!proven_)
        budget_->heldUnproven_ -= bytes_;
}

bool BodyBudget::Charge::GrowTo(std::size_t bytes) {
    if (bytes <= bytes_)
        return true;
    const std::size_t more = bytes - bytes_;
    BodyBudget& budget = *budget_;
    const std::lock_guard lock(budget.mutex_);
    // Comparing with the room left, rather than adding to held_, cannot overflow. Both checks come
    // before any change, so a refusal charges nothing.
    if (more > budget.capacity_ - budget.held_)
        return false;
    if (!proven_ && more > budget.unprovenCapacity_ - budget.heldUnproven_)
        return false;
    budget.held_ += more;
    if (!proven_)
        budget.heldUnproven_ += more;
    bytes_ = bytes;
    return true;
}

void BodyBudget::Charge::Prove() {
    if (proven_)
        return;
    const std::lock_guard lock(budget_->mutex_);
    budget_->heldUnproven_ -= bytes_;
    proven_ = true;
}

std::size_t BodyBudget::Held() const {
    const std::lock_guard lock(mutex_);
    return held_;
}

std::size_t BodyBudget::HeldUnproven() const {
    const std::lock_guard lock(mutex_);
    return heldUnproven_;
}
