#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "provider/BodyBudget.h"

namespace {

TEST(BodyBudget, HoldsReservationsUpToItsCapacity) {
    BodyBudget budget(100);
    std::optional<BodyBudget::Reservation> first = budget.TryReserve(60);
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.TryReserve(41)) << "60 + 41 > 100";
    std::optional<BodyBudget::Reservation> second = budget.TryReserve(40);
    ASSERT_TRUE(second);
    EXPECT_EQ(budget.Held(), 100u);
    EXPECT_FALSE(budget.TryReserve(1));
    first.reset();
    EXPECT_EQ(budget.Held(), 40u);
    EXPECT_TRUE(budget.TryReserve(60));
    EXPECT_EQ(budget.Held(), 40u) << "the reservation above ended with its statement";
}

TEST(BodyBudget, MovedReservationIsReleasedOnce) {
    BodyBudget budget(100);
    std::optional<BodyBudget::Reservation> reservation = budget.TryReserve(70);
    ASSERT_TRUE(reservation);
    {
        BodyBudget::Reservation moved = std::move(*reservation);
        reservation.reset();
        EXPECT_EQ(budget.Held(), 70u);
        EXPECT_EQ(moved.Bytes(), 70u);
    }
    EXPECT_EQ(budget.Held(), 0u);
    EXPECT_FALSE(budget.TryReserve(101)) << "over the capacity, even when nothing is held";
}

} // namespace
