// A pass killed in the middle of a track (the process gone, as in a crash or a
// forced quit): the next pass sends only the pieces the Dorv lacks, and the
// track the Dorv reassembles is the original.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "lib/base/log.hpp"
#include "support/sync_fixture.hpp"
#include "sync/sync_pass.hpp"

namespace morquel {
namespace {

using test::pattern_bytes;
using test::sha256_hex;

class SyncCrash : public test::SyncTest {};

TEST_F(SyncCrash, KilledAfterChunkKOnlyLaterChunksAreSentAgain) {
    pair();
    constexpr int kPieces = 4, kKilledAt = 2;
    const std::string mic = pattern_bytes(3 * 8388608 + 1234, 11);
    add_recording("1700000000001", {{"mic", mic}});
    // Piece 2 never gets an answer: the child is killed while it waits for it.
    dorv_->add_fault({{"pathPattern", "/api/v1/recordings/:c/tracks/mic/chunks/" + std::to_string(kKilledAt)},
                      {"method", "PUT"},
                      {"responses", Json::array({{{"hang", true}}})}});

    // No log writer thread may hold its lock across the fork.
    log::close();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto r = run_sync_round(data, env);
        ::_exit(r.ok() ? 0 : 1);
    }
    auto hung = [&] {
        for (const auto& e : dorv_->log())
            if (e.contains("fault") && e["path"].get<std::string>().find("/chunks/2") != std::string::npos) return true;
        return false;
    };
    while (!hung()) std::this_thread::yield();
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    log::open(logs.path(), "test");

    auto m = manifest("1700000000001");
    ASSERT_TRUE(m.conversation_id.has_value());
    EXPECT_FALSE(m.tracks[0].uploaded);
    const long seen = dorv_->log().back()["seq"].get<long>();

    auto r = run_sync_round(data, env);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->uploaded, 1u);
    std::vector<std::string> resent;
    long bytes = 0;
    for (const auto& e : dorv_->log(seen))
        if (e["method"] == "PUT") {
            resent.push_back(e["path"].get<std::string>());
            bytes += e["bodySize"].get<long>();
        }
    const std::string base = "/api/v1/recordings/" + std::to_string(*m.conversation_id) + "/tracks/mic/chunks/";
    std::vector<std::string> want;
    for (int i = kKilledAt; i < kPieces; ++i) want.push_back(base + std::to_string(i));
    EXPECT_EQ(resent, want);
    EXPECT_EQ(bytes, static_cast<long>(mic.size()) - kKilledAt * 8388608L);
    auto whole = track_on_dorv(*m.conversation_id, "mic");
    EXPECT_EQ(whole["sha256"], sha256_hex(mic));
    EXPECT_EQ(whole["size"], mic.size());
    EXPECT_FALSE(std::filesystem::exists(folder("1700000000001")));
}

}  // namespace
}  // namespace morquel
