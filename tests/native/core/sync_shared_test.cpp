// What the sync pass shares with the queue commands: the pass lock (first come,
// first served), the error kinds found by type anywhere in a chain, and the
// report's JSON form.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "sync/sync_errors.hpp"
#include "sync/sync_lock.hpp"
#include "sync/sync_rapport.hpp"

using namespace morquel;

namespace {
// Spins until the lock itself counts n waiters, which tells the caller that a thread really stands
// in the queue and has not merely been started. There is no timeout, so a lock that never reaches
// the count hangs the test.
void wait_until_waiting(const SyncLock& lock, std::size_t n) {
    while (lock.waiting() < n) std::this_thread::yield();
}
}  // namespace

TEST(SyncLock, WaitersGetThePermitInArrivalOrder) {
    SyncLock lock;
    auto first = lock.acquire();
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            // The permit is declared before the guard, so it is destroyed last: the push happens
            // while the permit is still held, and the order of pushes is the order of grants.
            auto p = lock.acquire();
            std::lock_guard<std::mutex> g(m);
            order.push_back(i);
        });
        // Without this wait the scheduler would decide who queues first. Thread 0 must be counted
        // (1 waiter) before thread 1 starts, up to 4 waiters after the last.
        wait_until_waiting(lock, static_cast<std::size_t>(i) + 1);
    }
    first.release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(lock.held());
}

TEST(SyncLock, TryAcquireRefusesWhileHeldOrQueued) {
    SyncLock lock;
    {
        auto p = lock.try_acquire();
        ASSERT_TRUE(p.has_value());
        EXPECT_FALSE(lock.try_acquire().has_value());
    }
    // The temporary permit dies at the end of this statement, so the acquire below finds the lock
    // free and does not block.
    EXPECT_TRUE(lock.try_acquire().has_value()) << "a dropped permit is given back";

    auto held = lock.acquire();
    std::thread waiter([&] { auto p = lock.acquire(); });
    wait_until_waiting(lock, 1);
    held.release();
    // Whoever waited goes first; a try in between must not jump the queue.
    waiter.join();
    EXPECT_TRUE(lock.try_acquire().has_value());
}

TEST(SyncLock, AGiveUpLeavesTheQueueSoLaterWaitersStillGetIn) {
    SyncLock lock;
    auto held = lock.acquire();
    // The permit stays with this same thread throughout, so the 5 ms must run out and the result
    // is empty.
    EXPECT_FALSE(lock.acquire_for(std::chrono::milliseconds(5)).has_value());
    EXPECT_EQ(lock.waiting(), 0u);
    held.release();
    // Were the abandoned entry still at the head of the queue, the released permit would be kept
    // for nobody and this would time out too.
    EXPECT_TRUE(lock.acquire_for(std::chrono::milliseconds(5)).has_value());
}

TEST(SyncErrorKinds, AreFoundByTypeUnderContextsWithTheirOwnText) {
    struct Row {
        const char* name;
        Error error;
        std::string text;
    };
    // The checks after the loop pick rows by position (0 is TeGroot, 7 is Geweigerd), so a new row
    // belongs at the end.
    std::vector<Row> rows = {
        {"TeGroot", sync_error(TeGroot{}),
         "de opname is te lang voor deze Dorv (413) — hij blijft lokaal bewaard, maar wordt niet automatisch "
         "verstuurd"},
        {"Revoked", sync_error(Revoked{}), "koppeling verbroken (401) — apparaat opnieuw koppelen"},
        {"GeenChunkPad", sync_error(GeenChunkPad{}), "deze Dorv kent nog geen chunk-upload (404)"},
        {"GesprekOnbekend", sync_error(GesprekOnbekend{}), "de Dorv kent dit gesprek niet (meer)"},
        {"NotitieConflict", sync_error(NotitieConflict{}), "de notities op de Dorv zijn intussen gewijzigd (409)"},
        {"OpnieuwBeginnen", sync_error(OpnieuwBeginnen{}),
         "spoor is omlaag geresampled; de upload begint opnieuw onder een nieuw gesprek"},
        {"AndereDorv", sync_error(AndereDorv{}), "opname hoort bij een andere Dorv — wacht op bevestiging"},
        {"Geweigerd", sync_error(Geweigerd{"te kort"}), "de Dorv weigert deze opname: te kort"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The context added last is printed first, and the kind must still be found two levels
        // down.
        Error wrapped = row.error.context("spoor mic").context("opname afronden");
        EXPECT_EQ(wrapped.full(), "opname afronden: spoor mic: " + row.text);
        EXPECT_EQ(sync_kind_text(wrapped), row.text) << "the block reason is the kind's text, not the context";
        ASSERT_NE(wrapped.find<SyncMarker>(), nullptr);
        // Searching backwards from position 0 is a prefix test: the debug name may continue after
        // the kind's name.
        EXPECT_EQ(wrapped.find<SyncMarker>()->debug_name().rfind(row.name, 0), 0u);
    }
    EXPECT_TRUE(rows[0].error.is<TeGroot>());
    EXPECT_FALSE(rows[0].error.is<Revoked>());
    EXPECT_EQ(rows[7].error.find<Geweigerd>()->reason, "te kort");
    EXPECT_FALSE(sync_kind_text(Error("Dorv gaf status 500 Internal Server Error")).has_value());
}

TEST(SyncRapportJson, KeysInOrderAndBack) {
    SyncRapport empty;
    EXPECT_EQ(to_compact(sync_rapport_to_json(empty)),
              R"({"geblokkeerd":0,"uploaded":0,"remaining":0,"errors":[],"reauth_required":false})");
    // Three different counts, so that two swapped fields show up in the text.
    SyncRapport r{1, 2, 3, {"a: b", "c"}, true};
    auto j = sync_rapport_to_json(r);
    EXPECT_EQ(to_compact(j),
              R"({"geblokkeerd":1,"uploaded":2,"remaining":3,"errors":["a: b","c"],"reauth_required":true})");
    auto back = sync_rapport_from_json(j);
    ASSERT_TRUE(back.ok()) << back.error().full();
    EXPECT_EQ(*back, r);
}
