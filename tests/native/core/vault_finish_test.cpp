// Finishing recordings into the vault, listing the vault, and resuming after
// a crash at any step.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "support/bytes.hpp"
#include "support/crash_child.hpp"
#include "support/fake_keychain.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_store_fixture.hpp"
#include "sync/checkpoint.hpp"
#include "sync/vault.hpp"
#include "sync/vault_finish.hpp"
#include "sync/vault_identity.hpp"
#include "sync/vault_list.hpp"

namespace morquel {
namespace {

using fakes::FakeKeychain;
using test::read_text;
using test::TempDir;
using test::write_text;
namespace fs = std::filesystem;

// Global because the checkpoint hook is a plain function pointer, which cannot carry a counter of
// its own. SetUp resets it, as it outlives each test.
int g_manifest_writes = 0;
void count_manifest_writes(const char* where) {
    if (std::string_view(where) == "finish:manifest") ++g_manifest_writes;
}

using morquel::test::random_bytes;

// stopped() lays out a recording as it is before finishing, and expect_finished() checks the end
// state on disk, with the contents of `plain` as the link between them. A test changes something
// in between, such as removing a source or cutting the run short.
class Finish : public test::VaultStoreTest {
protected:
    void SetUp() override {
        VaultStoreTest::SetUp();
        g_manifest_writes = 0;
    }

    // A stopped recording: planned tracks in the manifest, plain files beside meta.json.
    Manifest stopped(const std::string& id, const std::vector<std::string>& tracks) {
        Manifest m;
        m.local_id = id;
        m.started_at = id;
        m.duration_sec = 1.5;
        m.bezig = true;
        for (const auto& t : tracks) {
            // Not uploaded and still planned: the encrypted file is named in the manifest but does
            // not exist yet.
            m.tracks.push_back({t, t + ".wav.age", false, true});
            // The sizes differ by the length of the name, 70003 bytes for "mic" and 70006 for
            // "system", so swapped tracks would not match in length either.
            plain[t] = random_bytes(70000 + t.size());
            write_text(working(id) / (t + ".wav"), plain[t]);
        }
        write_text(working(id) / "meta.json", "{}");
        fs::create_directories(vault(id));
        EXPECT_TRUE(write_manifest(vault(id), m).ok());
        return m;
    }
    fs::path working(const std::string& id) { return data / "recordings" / id; }
    fs::path vault(const std::string& id) { return data / "vault" / id; }

    // Reads the manifest back from disk instead of trusting a returned one, and decrypts each
    // track to compare it with the original. The order of `tracks` counts. The working folder must
    // be gone, including its meta.json.
    void expect_finished(const std::string& id, const std::vector<std::string>& tracks) {
        auto m = read_manifest(vault(id));
        ASSERT_TRUE(m.ok()) << m.error().full();
        EXPECT_FALSE(m->bezig);
        ASSERT_EQ(m->tracks.size(), tracks.size());
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            EXPECT_EQ(m->tracks[i].name, tracks[i]);
            EXPECT_FALSE(m->tracks[i].gepland);
            auto back = decrypt_vault_file(keychain, vault(id) / m->tracks[i].file);
            ASSERT_TRUE(back.ok()) << back.error().full();
            EXPECT_TRUE(*back == plain[tracks[i]]) << tracks[i];
        }
        EXPECT_FALSE(fs::exists(working(id)));
    }

    // Plain contents by track name, without the recording's id. A second stopped() with the same
    // names overwrites them, so check the first recording before making another.
    std::map<std::string, std::string> plain;
};

TEST_F(Finish, TwoPlannedTracksMoveIntoTheVault) {
    auto m = stopped("17", {"mic", "system"});
    set_store_checkpoint_hook(&count_manifest_writes);
    auto done = complete_planned_tracks(keychain, vault("17"), working("17"), m);
    ASSERT_TRUE(done.ok()) << done.error().full();
    EXPECT_FALSE(done->bezig);
    // Two tracks take exactly three passes of the "finish:manifest" checkpoint. A change in how
    // often the manifest is saved shows up here, even when the end result is the same.
    EXPECT_EQ(g_manifest_writes, 3);
    expect_finished("17", {"mic", "system"});
    // The returned manifest must equal the stored one, so a caller can go on with it without
    // reading it again.
    EXPECT_EQ(*done, *read_manifest(vault("17")));
}

TEST_F(Finish, AnEncryptedTrackIsNotEncryptedAgain) {
    auto m = stopped("17", {"mic"});
    // The state after a stop between encrypting and updating the manifest: the encrypted file is
    // there while the track is still marked as planned.
    ASSERT_TRUE(encrypt_into_vault(keychain, plain["mic"], vault("17") / "mic.wav.age").ok());
    auto before = read_text(vault("17") / "mic.wav.age");
    ASSERT_TRUE(complete_planned_tracks(keychain, vault("17"), working("17"), m).ok());
    // Compares the encrypted bytes, because a second encryption of the same track would decrypt
    // just as well and go unnoticed by expect_finished.
    EXPECT_EQ(read_text(vault("17") / "mic.wav.age"), before);
    expect_finished("17", {"mic"});
}

TEST_F(Finish, VanishedSourcesLeaveTheManifest) {
    auto m = stopped("17", {"mic", "system"});
    fs::remove(working("17") / "system.wav");
    ASSERT_TRUE(complete_planned_tracks(keychain, vault("17"), working("17"), m).ok());
    expect_finished("17", {"mic"});
    EXPECT_NE(logged().find("gepland spoor system is nergens meer te vinden; het gaat uit het manifest"),
              std::string::npos);

    auto m2 = stopped("18", {"mic", "system"});
    fs::remove(working("18") / "mic.wav");
    fs::remove(working("18") / "system.wav");
    auto r = complete_planned_tracks(keychain, vault("18"), working("18"), m2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "geen enkel spoor van deze opname is nog te vinden");
    // The manifest on disk has already lost its tracks but stays busy, so the recording does not
    // pass for a finished one. The call with an empty list below shows that a later attempt on
    // such a manifest gives the same error.
    auto left = read_manifest(vault("18"));
    EXPECT_TRUE(left->bezig);
    EXPECT_TRUE(left->tracks.empty());
    Manifest none = m2;
    none.tracks.clear();
    EXPECT_EQ(complete_planned_tracks(keychain, vault("18"), working("18"), none).error().full(),
              "geen enkel spoor van deze opname is nog te vinden");
}

TEST_F(Finish, AnUnreadableSourceStatusKeepsTheTrackPlanned) {
    auto m = stopped("17", {"mic"});
    // A working "folder" that is a file: the source's status fails with ENOTDIR,
    // which does not mean the source is gone.
    auto odd = data / "recordings" / "odd";
    write_text(odd, "not a folder");
    auto r = complete_planned_tracks(keychain, vault("17"), odd, m);
    ASSERT_FALSE(r.ok());
    // The message must name the exact file; the system's own reason follows and is left open.
    EXPECT_EQ(r.error().full().rfind("platte bron controleren: " + (odd / "mic.wav").string() + ": ", 0), 0u)
        << r.error().full();
    auto left = read_manifest(vault("17"));
    // A source that could not be checked may still exist, so the track must stay in the manifest
    // for another attempt. Dropping it, as happens with a source that is really gone, would lose
    // it.
    ASSERT_EQ(left->tracks.size(), 1u);
    EXPECT_TRUE(left->tracks[0].gepland);
}

TEST_F(Finish, LeftoverPlainTrackKeepsWorkingFolder) {
    auto m = stopped("17", {"mic"});
    // The manifest does not know this file, so it is not encrypted and this is its sole copy.
    // Clearing the working folder would destroy it.
    write_text(working("17") / "extra.wav", "unplanned");
    ASSERT_TRUE(complete_planned_tracks(keychain, vault("17"), working("17"), m).ok());
    EXPECT_TRUE(fs::exists(working("17") / "meta.json"));
    EXPECT_TRUE(fs::exists(working("17") / "extra.wav"));
    EXPECT_NE(logged().find("opnamemap niet opgeruimd — er staan nog niet-versleutelde sporen in ("),
              std::string::npos);
    // The leftover holds back the cleaning up, not the recording: the planned track is in the
    // vault and the manifest is no longer busy.
    EXPECT_FALSE(read_manifest(vault("17"))->bezig);
}

TEST_F(Finish, FinishUnfinishedOnlyWhenBusy) {
    auto m = stopped("17", {"mic"});
    // The track is still planned and its plain file is present, so there would be work to do. The
    // bezig flag alone must decide that nothing is touched.
    m.bezig = false;
    ASSERT_TRUE(write_manifest(vault("17"), m).ok());
    auto before = read_text(vault("17") / "manifest.json");
    ASSERT_TRUE(finish_unfinished_recording(keychain, vault("17"), working("17")).ok());
    EXPECT_EQ(read_text(vault("17") / "manifest.json"), before);
    EXPECT_TRUE(fs::exists(working("17") / "mic.wav"));

    m.bezig = true;
    ASSERT_TRUE(write_manifest(vault("17"), m).ok());
    ASSERT_TRUE(finish_unfinished_recording(keychain, vault("17"), working("17")).ok());
    expect_finished("17", {"mic"});
    // No manifest means an error, not "nothing to finish".
    EXPECT_FALSE(finish_unfinished_recording(keychain, vault("nope"), working("nope")).ok());
}

TEST_F(Finish, InterruptedAtEveryStepEndsTheSame) {
    // Each round starts from an untouched recording and cuts the run at checkpoint n, in a child
    // process so that the test itself lives on. What the child did to the files stays behind for
    // the next call to resume from.
    int n = 1;
    for (;; ++n) {
        fs::remove_all(data / "recordings");
        fs::remove_all(data / "vault");
        auto m = stopped("17", {"mic", "system"});
        auto end = test::run_child_cut_at(
            n, [&] { return complete_planned_tracks(keychain, vault("17"), working("17"), m).ok(); });
        ASSERT_NE(end, test::ChildEnd::Failed) << "cut " << n;
        // The child reached the end before checkpoint n, so there are no more steps to cut and all
        // the earlier ones have been tried.
        if (end == test::ChildEnd::Finished) break;
        // The sync pass (or recovery) picks it up.
        auto again = finish_unfinished_recording(keychain, vault("17"), working("17"));
        ASSERT_TRUE(again.ok()) << "cut " << n << ": " << again.error().full();
        SCOPED_TRACE("cut at checkpoint " + std::to_string(n));
        expect_finished("17", {"mic", "system"});
    }
    // n ends one past the last cut, so this demands at least eight cuts. It guards against
    // checkpoints that disappear, which would leave the loop passing while testing less.
    EXPECT_GT(n, 8);  // every durable step was cut once
}

TEST_F(Finish, ListingSortsSkipsAndCounts) {
    auto put = [&](const std::string& folder, const std::string& started, bool blocked) {
        Manifest m;
        m.local_id = folder;
        m.started_at = started;
        m.meta.ctype = "intake";
        m.tracks = {{"mic", "mic.wav.age", true, false}, {"system", "system.wav.age", false, false}};
        if (blocked) m.geblokkeerd = "te groot";
        fs::create_directories(vault(folder));
        ASSERT_TRUE(write_manifest(vault(folder), m).ok());
    };
    // With no recordings the answer is an empty list, not an error.
    EXPECT_TRUE(list_vault_recordings(data)->empty());
    put("a", "1765000000002", false);
    put("b", "1765000000001", true);
    put("c", "1765000000003", false);
    write_text(vault("broken") / "manifest.json", "{");
    write_text(data / "vault" / "stray-file", "x");

    auto items = list_vault_recordings(data);
    ASSERT_TRUE(items.ok());
    // Five entries lie in the vault. The folder with the unreadable manifest is skipped with a log
    // line and the stray file is passed over, and neither makes the listing fail.
    ASSERT_EQ(items->size(), 3u);
    // The order comes from started_at, ending in 1, 2 and 3 for b, a and c, and not from the
    // folder names.
    EXPECT_EQ((*items)[0].local_id, "b");
    EXPECT_EQ((*items)[1].local_id, "a");
    EXPECT_EQ((*items)[2].local_id, "c");
    EXPECT_EQ((*items)[0].tracks_total, 2u);
    EXPECT_EQ((*items)[0].tracks_uploaded, 1u);
    // Compared as text, so the order of the keys, the null for a missing conversation and the form
    // 0.0 are fixed as well.
    EXPECT_EQ(
        to_compact(pending_item_to_json((*items)[0])),
        R"({"local_id":"b","ctype":"intake","duration_sec":0.0,"started_at":"1765000000001","tracks_total":2,"tracks_uploaded":1,"conversation_id":null,"geblokkeerd":"te groot","afgerond":false,"overgeslagen_sporen":[],"wacht_op_bevestiging":false})");
    EXPECT_NE(logged().find("vault: manifest onleesbaar in " + vault("broken").string() +
                            " — overgeslagen: manifest parsen: "),
              std::string::npos);
    auto counts = count_waiting_recordings(data);
    // Blocked recordings count in the total too; the one with the unreadable manifest counts in
    // neither.
    EXPECT_EQ(counts.total, 3u);
    EXPECT_EQ(counts.blocked, 1u);
    auto subs = list_subfolders(data / "vault");
    // The folders a, b, c and broken: this list looks at folders without reading their manifests.
    EXPECT_EQ(subs.size(), 4u);

    // A vault that cannot be listed.
    TempDir other;
    write_text(other / "vault", "not a folder");
    auto bad = list_vault_recordings(other.path());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().full().rfind("vault-map lezen: ", 0), 0u);
    // Where listing reports the error, counting gives zeros, so a caller cannot tell an unreadable
    // vault from an empty one by the counts.
    auto zero = count_waiting_recordings(other.path());
    EXPECT_EQ(zero.total, 0u);
    EXPECT_EQ(zero.blocked, 0u);
}

TEST_F(Finish, ListingOrderIsByteOrderAndStable) {
    struct Case {
        const char* folder;
        const char* started;
    };
    const Case cases[] = {{"x1", "20"}, {"x2", "2"}, {"x3", "100"}, {"x4", "20"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        Manifest m;
        m.local_id = c.folder;
        m.started_at = c.started;
        m.tracks = {{"mic", "mic.wav.age", false, false}};
        fs::create_directories(vault(c.folder));
        ASSERT_TRUE(write_manifest(vault(c.folder), m).ok());
    }
    auto items = list_vault_recordings(data).value();
    std::vector<std::string> started;
    for (const auto& i : items) started.push_back(i.started_at);
    // Start times are compared as text, byte by byte: "100" comes before "2" because "1" is lower
    // than "2". By number the order would be 2, 20, 20, 100.
    EXPECT_EQ(started, (std::vector<std::string>{"100", "2", "20", "20"}));
}

}  // namespace
}  // namespace morquel
