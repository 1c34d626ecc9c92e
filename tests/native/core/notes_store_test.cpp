// Local notes: revisions, confirmations, binding, conflicts, listing, and a
// confirmation racing a save.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/base/log.hpp"
#include "lib/base/utf8.hpp"
#include "notities/notes_store.hpp"
#include "support/fake_keychain.hpp"
#include "support/temp_dir.hpp"
#include "sync/vault.hpp"
#include "sync/vault_identity.hpp"

namespace morquel {
namespace {

using fakes::FakeKeychain;
using test::read_text;
using test::TempDir;
using test::write_text;
namespace fs = std::filesystem;

class Notes : public ::testing::Test {
protected:
    // Each test brings its own FakeKeychain, so an identity remembered from an earlier test would
    // no longer match the keychain in use.
    void SetUp() override { forget_cached_vault_identity_for_tests(); }
    void TearDown() override { forget_cached_vault_identity_for_tests(); }
    // A failed save is reported but the test runs on with an empty meta. The error is only read on
    // failure, since gtest evaluates the streamed text only then.
    NotitieMeta save(const std::string& id, const std::string& text, const std::string& now = "1") {
        auto r = save_local_notes(keychain, data, id, text, now);
        EXPECT_TRUE(r.ok()) << r.error().full();
        return r.ok() ? *r : NotitieMeta{};
    }
    NotitieMeta meta(const std::string& id) { return parse_notes_meta(data / "notities" / id).value(); }

    FakeKeychain keychain;
    TempDir dir;
    // Initialised from dir, so it must stay declared below it: members are built in declaration
    // order.
    fs::path data = dir.path();
};

TEST_F(Notes, SavesCountAndConfirmationsRemoveOnlyTheLatest) {
    save("17", "een");
    save("17", "twee");
    // The padded id lands in the same note: the count goes to 3 and local_id reads "17".
    auto m = save(" 17 ", "drie", "1765");
    EXPECT_EQ(m.local_id, "17");
    EXPECT_EQ(m.revisie, 3u);
    EXPECT_EQ(m.updated_at, "1765");
    EXPECT_EQ(read_notes_text(keychain, data, "17").value()->text, "drie");
    EXPECT_EQ(to_pretty(notitie_meta_to_json(m)), R"({
  "local_id": "17",
  "revisie": 3,
  "bevestigd": 0,
  "server_revisie": 0,
  "conversation_id": null,
  "dorv_fingerprint": null,
  "updated_at": "1765",
  "conflict": false
})");

    // The answer tells whether the note was removed. Confirming 2 of 3 stores the numbers and
    // leaves the note pending; only confirming 3 deletes the folder.
    EXPECT_FALSE(confirm_notes_revision(data, "17", 2, 5).value());
    EXPECT_EQ(meta("17").bevestigd, 2u);
    EXPECT_EQ(meta("17").server_revisie, 5u);
    EXPECT_EQ(list_local_notes(data).size(), 1u);
    EXPECT_FALSE(confirm_notes_revision(data, "17", 1, 5).value());  // never goes back
    EXPECT_EQ(meta("17").bevestigd, 2u);
    EXPECT_TRUE(confirm_notes_revision(data, "17", 3, 6).value());
    EXPECT_FALSE(fs::exists(data / "notities" / "17"));
}

TEST_F(Notes, BindingAndConflict) {
    save("17", "x");
    ASSERT_TRUE(bind_notes_to_conversation(data, "17", 42, "ab").ok());
    // Revision 0 confirms no text, yet the server revision is still taken over.
    EXPECT_TRUE(confirm_notes_revision(data, "17", 0, 3).ok());
    auto bound = meta("17");
    EXPECT_EQ(bound.conversation_id, std::optional<std::int64_t>(42));
    EXPECT_EQ(bound.server_revisie, 3u);

    // Same conversation and Dorv: nothing changes.
    auto before = read_text(data / "notities" / "17" / "meta.json");
    ASSERT_TRUE(bind_notes_to_conversation(data, "17", 42, "ab").ok());
    EXPECT_EQ(read_text(data / "notities" / "17" / "meta.json"), before);

    // Another conversation starts the confirmations again.
    ASSERT_FALSE(confirm_notes_revision(data, "17", 0, 3).value());
    // A second revision is needed here: with only one, confirming 1 would remove the note. Now
    // bevestigd is 1 and server_revisie 4, so the rebinding has something to reset.
    save("17", "y");
    ASSERT_FALSE(confirm_notes_revision(data, "17", 1, 4).value());
    ASSERT_TRUE(bind_notes_to_conversation(data, "17", 43, "ab").ok());
    auto rebound = meta("17");
    EXPECT_EQ(rebound.bevestigd, 0u);
    EXPECT_EQ(rebound.server_revisie, 0u);
    EXPECT_EQ(rebound.revisie, 2u);

    // A conflict keeps the note on disk but out of the list until the next save clears the flag.
    ASSERT_TRUE(mark_notes_conflict(data, "17", 9).ok());
    EXPECT_TRUE(meta("17").conflict);
    EXPECT_EQ(meta("17").server_revisie, 9u);
    EXPECT_TRUE(list_local_notes(data).empty());
    save("17", "z");
    EXPECT_FALSE(meta("17").conflict);
    EXPECT_EQ(list_local_notes(data).size(), 1u);

    EXPECT_FALSE(mark_notes_conflict(data, "99", 1).ok());  // no meta: an error here
}

TEST_F(Notes, ListingOrderAndUnreadableMetas) {
    TempDir logs("morquel-log");
    log::open(logs.path(), "test");
    // Sorted as text, "1000" and "1001" would come before "25"; the expected order is numeric.
    for (auto id : {"1000", "999", "25", "1001"}) save(id, "x");
    write_text(data / "notities" / "5" / "meta.json", R"({"revisie":1})");
    write_text(data / "notities" / "6" / "meta.json", R"({"local_id":"6"})");  // revisie reads as 0
    std::vector<std::string> ids;
    for (const auto& m : list_local_notes(data)) ids.push_back(m.local_id);
    // Note 5 is missing because it has no local_id, note 6 because revision 0 leaves nothing to
    // confirm.
    EXPECT_EQ(ids, (std::vector<std::string>{"25", "999", "1000", "1001"}));
    EXPECT_EQ(meta("6").revisie, 0u);
    // Lines may still be buffered, so flush before reading the file.
    log::flush();
    EXPECT_NE(read_text(logs / "test.log")
                  .find("notities: manifest onleesbaar in " + (data / "notities" / "5").string() +
                        " — overgeslagen: notitiemanifest parsen: "),
              std::string::npos);
    log::close();
    TempDir empty;
    EXPECT_TRUE(list_local_notes(empty.path()).empty());
}

TEST_F(Notes, MissingNotesAndBadInput) {
    // A missing note is a success holding an empty optional, not an error.
    EXPECT_FALSE(read_notes_text(keychain, data, "17").value().has_value());
    EXPECT_TRUE(delete_local_notes(data, "17").ok());
    EXPECT_TRUE(bind_notes_to_conversation(data, "17", 1, "f").ok());
    EXPECT_FALSE(fs::exists(data / "notities" / "17"));
    // The single space fails too, because ids are trimmed before they are checked.
    for (auto bad : {"", "a/b", "..", " "}) {
        auto r = save_local_notes(keychain, data, bad, "x", "1");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full(), "ongeldige opname-id");
    }

    // An unreadable meta is begun afresh by a save, and the text is kept.
    write_text(data / "notities" / "18" / "meta.json", "{kapot");
    EXPECT_EQ(save("18", "nieuw").revisie, 1u);

    // Invalid UTF-8 in the stored text reads back with U+FFFD.
    save("19", "x");
    // Written straight into the vault, past save. The literal is split because "\xFFb" would be
    // read as one hex escape.
    ASSERT_TRUE(encrypt_into_vault(keychain,
                                   "a\xFF"
                                   "b\xE2\x82",
                                   data / "notities" / "19" / "notes.age")
                    .ok());
    EXPECT_EQ(read_notes_text(keychain, data, "19").value()->text,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");

    ASSERT_TRUE(delete_local_notes(data, "19").ok());
    EXPECT_FALSE(fs::exists(data / "notities" / "19"));
}

TEST(Utf8Lossy, ReplacesMaximalInvalidPrefixes) {
    struct Case {
        std::string in, out;
    };
    const std::string R = "\xEF\xBF\xBD";
    // A valid but unfinished prefix such as E2 82 gives one replacement. ED cannot be followed by
    // A0, so ED, A0 and 80 each count alone: three. C0 never starts a character, and F4 90 lies
    // past U+10FFFF, giving two and four.
    const Case cases[] = {
        {"abc", "abc"},
        {"\xC3\xAB", "\xC3\xAB"},
        {"\xFF", R},
        {"\xE2\x82", R},  // cut short: one replacement
        {"\xE2\x82"
         "A",
         R + "A"},
        {"\xED\xA0\x80", R + R + R},  // a surrogate
        {"\xC0\xAF", R + R},          // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", R + R + R + R},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

// The uploader confirms the revision it read together with the text. A save in between raises the
// number, so that confirmation must leave the newer text in place.
TEST_F(Notes, AConfirmationRacingSavesNeverLosesTheLastText) {
    ASSERT_TRUE(get_vault_identity(keychain, true).ok());
    std::atomic<bool> done{false};
    // Not atomic: the uploader writes it and the test reads it only after join.
    std::string last_confirmed_text;
    std::thread uploader([&] {
        while (!done) {
            auto r = read_notes_text(keychain, data, "17");
            if (!r || !*r) continue;
            auto sent = **r;
            // Widens the gap between reading and confirming, so that saves fall into it more
            // often.
            std::this_thread::yield();
            auto c = confirm_notes_revision(data, "17", sent.meta.revisie, sent.meta.revisie);
            if (c && *c) last_confirmed_text = sent.text;
        }
    });
    const int saves = 40;
    for (int i = 1; i <= saves; ++i) save("17", "tekst " + std::to_string(i));
    done = true;
    uploader.join();
    const std::string last = "tekst " + std::to_string(saves);
    // Both endings are valid: the uploader may stop before confirming the last save, which must
    // then still be pending, or it removed the note, which it may only do after reading the last
    // text.
    if (fs::exists(data / "notities" / "17" / "meta.json")) {
        auto m = meta("17");
        EXPECT_TRUE(m.pending());
        EXPECT_LT(m.bevestigd, m.revisie);
        EXPECT_EQ(read_notes_text(keychain, data, "17").value()->text, last);
    } else {
        EXPECT_EQ(last_confirmed_text, last);
    }
}

}  // namespace
}  // namespace morquel
