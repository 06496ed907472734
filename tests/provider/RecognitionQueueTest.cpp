/*
 * Exercises RecognitionQueue, built from the number of turns that may run at once and the number
 * of callers that may wait. Join returns an optional Turn, and holding that Turn keeps a running
 * place. Dropping it lets the longest waiter in. Join comes back empty when the wait list is full,
 * after Close, or when the caller's cancel flag is set and Nudge has woken it. Waiting and Running
 * are polled so the main thread knows when the other threads have reached the queue.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "provider/RecognitionQueue.h"
#include "support/Polling.h"

namespace {

using namespace std::chrono_literals;

TEST(RecognitionQueue, RunsOneAtATimeAndTheWaitingInTheOrderTheyCame) {
    // One running place and room for three waiters: first holds the only turn, so all three
    // threads must queue.
    RecognitionQueue queue(1, 3);
    std::optional<RecognitionQueue::Turn> first = queue.Join();
    ASSERT_TRUE(first);

    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> runningNow{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            const std::optional<RecognitionQueue::Turn> turn = queue.Join();
            ASSERT_TRUE(turn);
            // runningNow counts the threads inside a turn; a count above one means two turns ran
            // at the same time.
            if (++runningNow > 1)
                overlapped = true;
            {
                const std::lock_guard lock(mutex);
                order.push_back(i);
            }
            std::this_thread::sleep_for(5ms);
            --runningNow;
        });
        // Each one is in the queue before the next comes.
        ASSERT_TRUE(WaitUntil(10s, [&] { return queue.Waiting() == std::size_t(i) + 1; }));
    }
    // One is running and three are waiting, so a fourth Join is refused at once instead of
    // blocking.
    EXPECT_FALSE(queue.Join()) << "three are waiting already";
    EXPECT_EQ(queue.Running(), 1u);

    // Releasing the first turn starts the chain: each waiter runs and frees the place when its
    // Turn goes out of scope at the end of its lambda.
    first.reset();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(queue.Running(), 0u);
    EXPECT_EQ(queue.Waiting(), 0u);
    EXPECT_TRUE(queue.Join()) << "room again";
}

TEST(RecognitionQueue, RunsAsManyAsItHasRoomFor) {
    // Two running places and no room to wait: the third Join fails at once, and it succeeds again
    // as soon as one Turn is released.
    RecognitionQueue queue(2, 0);
    std::optional<RecognitionQueue::Turn> first = queue.Join();
    std::optional<RecognitionQueue::Turn> second = queue.Join();
    EXPECT_TRUE(first && second);
    EXPECT_FALSE(queue.Join()) << "no room to wait";
    second.reset();
    EXPECT_TRUE(queue.Join());
}

TEST(RecognitionQueue, ClosingEndsTheWaits) {
    RecognitionQueue queue(1, 4);
    const std::optional<RecognitionQueue::Turn> running = queue.Join();
    std::optional<bool> waiterGotATurn;
    std::thread waiter([&] { waiterGotATurn = queue.Join().has_value(); });
    ASSERT_TRUE(WaitUntil(10s, [&] { return queue.Waiting() == 1; }));
    // Close wakes the blocked waiter without giving it a turn, and every later Join is refused as
    // well.
    queue.Close();
    waiter.join();
    EXPECT_EQ(waiterGotATurn, false);
    EXPECT_FALSE(queue.Join());
}

// A cancelled wait leaves the queue and its place to the next; a cancelled recognition
// does not get a turn even when one is free.
TEST(RecognitionQueue, CancelledWaitLeavesTheQueue) {
    RecognitionQueue queue(1, 1);
    std::optional<RecognitionQueue::Turn> running = queue.Join();
    std::atomic<bool> cancelled{false};
    std::optional<bool> waiterGotATurn;
    std::thread waiter([&] { waiterGotATurn = queue.Join(&cancelled).has_value(); });
    ASSERT_TRUE(WaitUntil(10s, [&] { return queue.Waiting() == 1; }));
    cancelled = true;
    // Nudge wakes the waiters, so the one whose flag is now set sees it, leaves, and frees its
    // waiting place.
    queue.Nudge();
    waiter.join();
    EXPECT_EQ(waiterGotATurn, false);
    EXPECT_EQ(queue.Waiting(), 0u);
    running.reset();
    // The running place is free here, yet a Join whose flag is already set still gets nothing; a
    // Join without a flag then gets the turn.
    EXPECT_FALSE(queue.Join(&cancelled));
    EXPECT_TRUE(queue.Join());
}

} // namespace
