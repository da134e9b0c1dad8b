/*
 * Checks the guard that admits one thread at a time to the interpreter. A second thread blocks
 * until the hold ends, while the thread already holding it gets a busy guard at once instead of
 * waiting for itself. The hold follows scope, so leaving a block or unwinding from an exception
 * gives it up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "control/object/qelvon_lock.h"

TEST(QelvonLock, AnotherThreadWaits) {
    std::atomic<bool> entered{false};
    // Declared outside the block so that join() comes after run has let go; joining inside would
    // never return.
    std::thread other;
    {
        QelvonRunGuard run;
        ASSERT_FALSE(run.busy());
        other = std::thread([&] {
            QelvonRunGuard second;
            EXPECT_FALSE(second.busy());
            entered = true;
        });
        // Gives the second thread time to reach the lock, so that entered staying false means
        // something.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(entered.load());
    }
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(QelvonLock, HoldingThreadIsBusyAtOnce) {
    QelvonRunGuard run;
    ASSERT_FALSE(run.busy());
    {
        QelvonRunGuard nested;  // a paint reached during the run
        EXPECT_TRUE(nested.busy());
    }
    // The nested guard did not release the run's hold.
    EXPECT_TRUE(qelvon_interpreter_lock().held_by_this_thread());
}

TEST(QelvonLock, ReleasedAfterAnException) {
    try {
        QelvonRunGuard run;
        ASSERT_FALSE(run.busy());
        throw std::runtime_error("run failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(qelvon_interpreter_lock().held_by_this_thread());
    bool free_elsewhere = false;
    std::thread([&] {
        QelvonRunGuard g;
        free_elsewhere = !g.busy();
    }).join();
    EXPECT_TRUE(free_elsewhere);
}
