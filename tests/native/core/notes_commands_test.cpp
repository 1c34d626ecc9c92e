// The notes commands: what a save answers and binds, what a read shows, and a
// save that must neither fail over a binding nor forget a meta it could not read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/connection/server_cert.hpp"
#include "lib/shell/commands.hpp"
#include "lib/shell/setup.hpp"
#include "notities/notes_store.hpp"
#include "notities/notes_view.hpp"
#include "support/vault_store_fixture.hpp"
#include "sync/manifest.hpp"
#include "sync/vault.hpp"

namespace morquel {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Saves and reads notes through the command layer, and checks the answers against what lies in the
// note's folder. A save stores the text encrypted in notes.age and its state in meta.json, where
// the revision counts up. It also looks in the vault for the recording's manifest, and if that
// names a conversation, the note is bound to it together with a certificate fingerprint. Binding
// is secondary to saving: if it fails, the text is kept and the note stays unbound. One test calls
// save_notes directly, so that it can pass in a binding function that fails.
constexpr const char* kPem = "-----BEGIN CERTIFICATE-----\nTW9ycXVlbCB0ZXN0\n-----END CERTIFICATE-----\n";

class NotesCommands : public test::VaultCommandTest {
protected:
    Result<Json> save(const std::string& id, const std::string& text) {
        // localId is the key the command needs; calls elsewhere in these tests that give only that
        // one get past the argument check.
        return call("notitie_bewaren", Json{{"localId", id}, {"local_id", id}, {"text", text}});
    }
    Result<Json> read(const std::string& id) { return call("notitie_lezen", Json{{"localId", id}}); }
    fs::path notes(const std::string& id) { return data / "notities" / id; }
    // A recording in the vault whose conversation the Dorv already made.
    void in_vault(const std::string& id, std::optional<std::int64_t> cid, std::optional<std::string> fingerprint) {
        // Writes a manifest without tracks or audio, since binding turns on the conversation id
        // and the fingerprint alone.
        Manifest m;
        m.local_id = id;
        m.started_at = id;
        m.conversation_id = cid;
        m.dorv_fingerprint = std::move(fingerprint);
        fs::create_directories(data / "vault" / id);
        ASSERT_TRUE(write_manifest(data / "vault" / id, m).ok());
    }
    // Puts a certificate in the data folder, which makes its Dorv the current one, and returns the
    // fingerprint that an unstamped recording should get.
    std::string paired_fingerprint() {
        write_text(data / "ca-cert.pem", kPem);
        return fingerprint_certificate(kPem);
    }
};

TEST_F(NotesCommands, SaveAnswersTheMetaAndReadShowsTheText) {
    // A note that does not exist reads as a successful null, not as an error.
    auto none = read("17");
    ASSERT_TRUE(none.ok()) << none.error().full();
    EXPECT_TRUE(none->is_null());

    ASSERT_TRUE(save("17", "eerste").ok());
    auto r = save("17", "Cliënt wil € 40 terug — ‘akkoord’");
    ASSERT_TRUE(r.ok()) << r.error().full();
    std::vector<std::string> keys;
    // The keys are compared as a list, so their order counts as well as their names.
    for (auto& [k, v] : r->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"local_id", "revisie", "bevestigd", "server_revisie", "conversation_id",
                                              "dorv_fingerprint", "updated_at", "conflict"}));
    EXPECT_EQ((*r)["revisie"], 2);
    EXPECT_TRUE((*r)["conversation_id"].is_null()) << "no recording in the vault: nothing to bind";
    EXPECT_GE(std::stoull((*r)["updated_at"].get<std::string>()), 1765000000000ull);

    // The spaces around the id are dropped: this reads the note saved as 17.
    auto view = read(" 17 ");
    ASSERT_TRUE(view.ok()) << view.error().full();
    // The view carries less than the answer to a save: no id, fingerprint, server revision or
    // time.
    EXPECT_EQ(view->dump(), R"({"text":"Cliënt wil € 40 terug — ‘akkoord’","revisie":2,"bevestigd":0,)"
                            R"("conversation_id":null,"conflict":false})");
    // The text on disk is the encrypted one.
    EXPECT_EQ(read_text(notes("17") / "notes.age").find("akkoord"), std::string::npos);
}

// Under the common umask: what a note leaves on disk is the user's alone, the
// folders as much as the files in them.
TEST_F(NotesCommands, WhatASaveLeavesIsTheUsersAlone) {
    // The umask belongs to the whole process, so it is put back before the first ASSERT can leave
    // the test.
    const mode_t old = ::umask(022);
    auto r = save("17", "eerste");
    ::umask(old);
    ASSERT_TRUE(r.ok()) << r.error().full();
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    EXPECT_EQ(mode(data / "notities"), 0700u);
    EXPECT_EQ(mode(notes("17")), 0700u);
    // Goes through whatever the save left in the folder, so a new kind of file is covered without
    // being named here.
    for (const auto& f : fs::directory_iterator(notes("17"))) {
        SCOPED_TRACE(f.path().string());
        EXPECT_EQ(mode(f.path()), 0600u);
    }
}

TEST_F(NotesCommands, RefusalsAndArguments) {
    struct Case {
        const char* name;
        const char* command;
        Json args;
        bool primary;
        std::string error;
    };
    const Case cases[] = {
        {"read with only the snake_case key", "notitie_lezen", Json{{"local_id", "17"}}, true,
         "invalid args `localId` for command `notitie_lezen`: command notitie_lezen missing required key localId"},
        {"save without text", "notitie_bewaren", Json{{"localId", "17"}}, true,
         "invalid args `text` for command `notitie_bewaren`: command notitie_bewaren missing required key text"},
        {"save with a number as text", "notitie_bewaren", Json{{"localId", "17"}, {"text", 3}}, true,
         "invalid args `text` for command `notitie_bewaren`: invalid type: integer `3`, expected a string"},
        {"save in a second instance", "notitie_bewaren", Json{{"localId", "17"}, {"text", "x"}}, false,
         kSecondInstanceText},
        {"save under a path", "notitie_bewaren", Json{{"localId", "../17"}, {"text", "x"}}, true,
         "ongeldige opname-id"},
        {"read under a path", "notitie_lezen", Json{{"localId", "17/.."}}, true, "ongeldige opname-id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, so the row that plays a second instance does not affect those
        // after it.
        app.state->is_primary = c.primary;
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full(), c.error);
    }
    // The refusals must come before anything is written: not even the parent folder may exist.
    EXPECT_FALSE(fs::exists(data / "notities"));
}

TEST_F(NotesCommands, ACorruptMetaStartsAgainUnbound) {
    // The revision is a text where a number belongs, so the meta does not parse. The save then
    // counts from 1 and does not take over conversation 5 from the broken file.
    write_text(notes("17") / "meta.json", R"({"local_id":"17","revisie":"veel","conversation_id":5})");
    auto r = save("17", "opnieuw");
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ((*r)["revisie"], 1);
    EXPECT_TRUE((*r)["conversation_id"].is_null());
}

// A meta that is there but cannot be read (here: a folder in its place, which
// read() refuses the way a failing disk would) is not replaced by a fresh one.
TEST_F(NotesCommands, AMetaThatCannotBeReadRefusesTheSaveAndKeepsEverything) {
    ASSERT_TRUE(save("17", "bewaard").ok());
    // The encrypted bytes are kept for comparison. If they are the same after the refused save,
    // the meta was found unreadable before the text was replaced.
    const std::string text_before = read_text(notes("17") / "notes.age");
    // Moved out of the way rather than deleted, because a folder has to take exactly this name.
    fs::rename(notes("17") / "meta.json", data / "meta.json.kept");
    fs::create_directories(notes("17") / "meta.json");
    auto r = save("17", "nieuw");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "notitiemanifest lezen: " + notes("17").string() + ": Is a directory (os error 21)");
    EXPECT_EQ(read_text(notes("17") / "notes.age"), text_before);
}

TEST_F(NotesCommands, BindingAfterTheSave) {
    const std::string fp = paired_fingerprint();
    // The manifest's conversation and fingerprint go in; the want_ fields are what the note's meta
    // must hold after one save.
    struct Case {
        const char* name;
        std::optional<std::int64_t> cid;
        std::optional<std::string> manifest_fp;
        bool in_vault;
        std::optional<std::int64_t> want_cid;
        std::optional<std::string> want_fp;
    };
    // A value that differs from fp, so the recording counts as made on another Dorv.
    const std::string earlier(64, 'e');
    const Case cases[] = {
        {"conversation known on this Dorv: bound at once", 4102, fp, true, 4102, fp},
        {"conversation known, manifest not stamped: this Dorv", 4103, std::nullopt, true, 4103, fp},
        {"conversation on an earlier Dorv: bound to that Dorv, never sent here", 4104, earlier, true, 4104, earlier},
        {"no conversation yet", std::nullopt, fp, true, std::nullopt, std::nullopt},
        {"not in the vault", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own id, 1765000000100 for the first and 1765000000104 for the last, so
        // every save is a first one and must answer revision 1.
        const std::string id = std::to_string(1765000000100 + n++);
        if (c.in_vault) in_vault(id, c.cid, c.manifest_fp);
        auto r = save(id, "tekst");
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_EQ((*r)["conversation_id"], opt_json(c.want_cid));
        EXPECT_EQ((*r)["dorv_fingerprint"], opt_json(c.want_fp));
        EXPECT_EQ((*r)["revisie"], 1);
        // Reads the meta back from disk, so a binding that was only in the answer, or only in the
        // file, would show.
        EXPECT_EQ(notitie_meta_to_json(parse_notes_meta(notes(id)).value()), *r) << "the answer is what is stored";
    }

    // Without a certificate an unstamped conversation cannot be placed: unbound.
    fs::remove(data / "ca-cert.pem");
    in_vault("1765000000200", 77, std::nullopt);
    auto r = save("1765000000200", "tekst");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE((*r)["conversation_id"].is_null());
}

TEST_F(NotesCommands, AFailedBindingIsLoggedNotAFailedSave) {
    const std::string fp = paired_fingerprint();
    in_vault("17", 4102, fp);
    int binds = 0;
    // Takes the place of the real binding step and counts its calls, which tells a binding that
    // failed from one that was never tried.
    auto failing = [&](const fs::path&, std::string_view, std::int64_t, const std::string&) -> Status {
        ++binds;
        // context() puts its text in front of the cause, which gives the order seen in the log
        // line below.
        return Error("schijf vol").context("notitiemanifest schrijven: meta.json");
    };
    auto r = save_notes(app, "17", "bewaard ondanks alles", failing);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(binds, 1);
    EXPECT_EQ(r->revisie, 1u);
    EXPECT_FALSE(r->conversation_id);
    // The caller gets the unbound meta as it is stored, not one that claims the conversation.
    EXPECT_EQ(*r, parse_notes_meta(notes("17")).value());
    EXPECT_EQ(read_notes_text(keychain, data, "17").value()->text, "bewaard ondanks alles");
    EXPECT_NE(logged().find("[WARN] notities niet aan gesprek 4102 gekoppeld: notitiemanifest schrijven: meta.json: "
                            "schijf vol"),
              std::string::npos)
        << logged();

    // Once bound, a save does not look at the vault again.
    ASSERT_TRUE(bind_notes_to_conversation(data, "17", 4102, fp).ok());
    // The failing function is passed again, but the count stays at 1: a note that already has its
    // conversation skips the binding step.
    auto again = save_notes(app, "17", "twee", failing);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(binds, 1);
    EXPECT_EQ(again->conversation_id, std::optional<std::int64_t>(4102));
}

}  // namespace
}  // namespace morquel
