/*
 * Checks BodyBudget, a byte budget with a total capacity and a smaller part for unproven bodies,
 * and its Charge objects, which hold bytes until they are destroyed. GrowTo raises a charge to a
 * total size and refuses growth past either limit. Prove moves a charge out of the unproven part,
 * and moving a charge hands its bytes to the new object.
 */
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "provider/BodyBudget.h"

namespace {

TEST(BodyBudget, ChargesGrowUpToTheCapacity) {
    BodyBudget budget(100, 100);
    std::optional<BodyBudget::Charge> first = budget.Open();
    ASSERT_TRUE(first->GrowTo(60));
    BodyBudget::Charge second = budget.Open();
    EXPECT_FALSE(second.GrowTo(41)) << "60 + 41 > 100";
    EXPECT_EQ(second.Bytes(), 0u) << "a refused growth charges nothing";
    EXPECT_TRUE(second.GrowTo(40));
    // Asking for less than is held succeeds but keeps the 40 bytes, so the held total stays 60 +
    // 40 = 100.
    EXPECT_TRUE(second.GrowTo(30)) << "a charge never shrinks";
    EXPECT_EQ(budget.Held(), 100u);
    first.reset();
    EXPECT_EQ(budget.Held(), 40u);
    EXPECT_TRUE(budget.Open().GrowTo(60));
    EXPECT_EQ(budget.Held(), 40u) << "the charge above ended with its statement";
}

// Bodies of clients that have not shown a token share the smaller part; a proven body
// moves its bytes out of that part and may use the whole budget.
TEST(BodyBudget, UnprovenBodiesShareTheSmallerPart) {
    BodyBudget budget(100, 30);
    BodyBudget::Charge unproven = budget.Open();
    ASSERT_TRUE(unproven.GrowTo(30));
    BodyBudget::Charge other = budget.Open();
    EXPECT_FALSE(other.GrowTo(1)) << "the unproven part is full";
    // After proving, 30 bytes remain in the unproven part, and other may grow to 70 for 100 in
    // total.
    other.Prove();
    EXPECT_TRUE(other.GrowTo(70)) << "proven bodies use the rest of the budget";
    EXPECT_FALSE(other.GrowTo(71));
    unproven.Prove();
    EXPECT_EQ(budget.HeldUnproven(), 0u);
    EXPECT_EQ(budget.Held(), 100u);
}

TEST(BodyBudget, MovedChargeIsReleasedOnce) {
    BodyBudget budget(100, 100);
    std::optional<BodyBudget::Charge> charge = budget.Open();
    ASSERT_TRUE(charge->GrowTo(70));
    {
        BodyBudget::Charge moved = std::move(*charge);
        // Resetting the moved-from charge releases nothing; the 70 bytes now belong to moved until
        // its scope ends.
        charge.reset();
        EXPECT_EQ(budget.Held(), 70u);
        EXPECT_EQ(moved.Bytes(), 70u);
    }
    EXPECT_EQ(budget.Held(), 0u);
    EXPECT_EQ(budget.HeldUnproven(), 0u);
    EXPECT_FALSE(budget.Open().GrowTo(101)) << "over the capacity, even when nothing is held";
}

} // namespace
