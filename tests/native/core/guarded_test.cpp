// A holder that leaves by an exception poisons the lock for every later holder.
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/base/guarded.hpp"

using morquel::Guarded;

// Checks that an exception thrown while a Guarded value is held marks it as poisoned, and that a
// guard keeps that mark when it is moved.
TEST(Guarded, PoisonIsSeenThroughLockTryLockAndMoves) {
    Guarded<int> g(1);
    EXPECT_FALSE(g.lock().poisoned());
    ASSERT_TRUE(g.try_lock().has_value());
    EXPECT_FALSE(g.try_lock()->poisoned());
    try {
        auto held = g.lock();
        *held = 2;
        // Unwinding destroys the guard, which releases the lock and sets the mark. The
        // half-finished value 2 stays readable.
        throw std::runtime_error("halverwege");
    } catch (const std::runtime_error&) {}
    EXPECT_TRUE(g.is_poisoned());
    EXPECT_TRUE(g.lock().poisoned());
    auto t = g.try_lock();
    ASSERT_TRUE(t.has_value());
    EXPECT_TRUE(t->poisoned()) << "the guard moved into the optional keeps the flag";
    EXPECT_EQ(**t, 2);
    auto moved = std::move(*t);
    EXPECT_TRUE(moved.poisoned());
}

TEST(Guarded, TryLockFailsWhileHeld) {
    Guarded<int> g;
    auto held = g.lock();
    EXPECT_FALSE(g.try_lock().has_value());
}
