// Update signatures against the minisign tool: keys and signatures are made at
// test time by the Debian `minisign` CLI, which also says what it accepts, so
// every row shows where we agree with it and where we are stricter on purpose.
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>
#include <vector>

#include "lib/base/base64.hpp"
#include "lib/updates/minisign.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace morquel::test {
namespace {

namespace fs = std::filesystem;

// A view without a copy: the string must outlive the span. A temporary made in the call itself
// lasts until the full expression ends, which is long enough for the calls below.
std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Flips one bit of the character at `pos` while keeping it valid base64.
std::string flip_b64_char(std::string s, size_t pos) {
    // "A" turns into "B" and other characters turn into "A", so the result always differs from the
    // input and stays within the base64 alphabet.
    s[pos] = s[pos] == 'A' ? 'B' : 'A';
    return s;
}

// Each test gets a fresh folder with two new key pairs and the same archive. sign() and
// cli_accepts() work through files with fixed names in that folder and hand back text or a
// verdict, so earlier results stay usable after a later call.
class UpdateSignature : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 1 when the library was already initialised by an earlier test, so
        // only a negative value is a failure.
        ASSERT_GE(sodium_init(), 0);
        keygen("key");
        keygen("other");
        write_text(dir_ / "archive.tar.gz", archive_);
    }
    void keygen(const std::string& name) {
        // -W makes a key without a password; otherwise the tool would stop to ask for one, here
        // and again when signing.
        auto r = run_process(
            {"minisign", "-G", "-W", "-p", (dir_ / (name + ".pub")).string(), "-s", (dir_ / (name + ".key")).string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // Signs the archive; answers the .minisig file's text.
    std::string sign(const std::string& comment, const std::string& key = "key", bool legacy = false) {
        std::vector<std::string> argv = {"minisign", "-S",
                                         "-s",       (dir_ / (key + ".key")).string(),
                                         "-t",       comment,
                                         "-m",       (dir_ / "archive.tar.gz").string(),
                                         "-x",       (dir_ / "archive.minisig").string()};
        // Position 2 is right after "minisign -S", before the options that take a value, so no
        // option is parted from its argument.
        if (legacy) argv.insert(argv.begin() + 2, "-l");
        auto r = run_process(argv);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return read_text(dir_ / "archive.minisig");
    }
    bool cli_accepts(const std::string& sig_text, const std::string& data, const std::string& pub_text) {
        write_text(dir_ / "check.minisig", sig_text);
        write_text(dir_ / "check.data", data);
        write_text(dir_ / "check.pub", pub_text);
        auto r = run_process({"minisign", "-V", "-q", "-p", (dir_ / "check.pub").string(), "-x",
                              (dir_ / "check.minisig").string(), "-m", (dir_ / "check.data").string()});
        return r.exit_code == 0;
    }

    TempDir dir_{"morquel-update-sig"};
    // The length is given because the bytes contain zeros: built from the bare literal, the string
    // would end after its first three bytes.
    const std::string archive_ = std::string("\x1f\x8b\x08\x00 pretend archive bytes \x00\x01\x02", 28);
};

TEST_F(UpdateSignature, TableAgainstTheMinisignTool) {
    const std::string version = "1.3.0", target = "linux-x86_64";
    const std::string good_comment = updates::release_comment(version, target);
    const std::string pub = read_text(dir_ / "key.pub");
    const std::string good = sign(good_comment);
    const std::string legacy = sign(good_comment, "key", true);
    const std::string by_other = sign(good_comment, "other");
    // Properly signed with the right key, but for version 1.2.3. The tool has no notion of
    // versions and accepts it, while verify_release is asked for 1.3.0 and must refuse, so that an
    // old release cannot pass for the new one.
    const std::string old_release = sign(updates::release_comment("1.2.3", target));

    std::string flipped_archive = archive_;
    // Turns the "p" of "pretend" into "q": the length stays the same and one bit differs.
    flipped_archive[5] ^= 0x01;
    // Line 2 of the signature file is base64 of alg ‖ key id ‖ signature; a
    // character near its end lies in the signature bytes.
    auto sig_line_end = good.find('\n', good.find('\n') + 1);
    // The line holds 2 + 8 + 64 = 74 bytes, which makes 100 base64 characters with one "=" at the
    // end. Five back from the newline is the last character of the group before the padded one, so
    // all its bits belong to the signature and the line still decodes.
    std::string flipped_sig = flip_b64_char(good, sig_line_end - 5);
    std::string edited_comment = good;
    edited_comment.replace(edited_comment.find(good_comment), good_comment.size(), "morquel-client 9.9.9 linux-x86_64");
    // An unknown algorithm: the first two bytes of the signature line changed.
    std::string unknown_alg = good;
    {
        auto start = good.find('\n') + 1;
        // The line is decoded, altered and encoded again, so that the base64 stays valid and the
        // refusal can come from the algorithm alone. A buffer as long as the text is ample, since
        // decoding makes it shorter; resize then cuts it to the real length.
        std::string line = good.substr(start, sig_line_end - start);
        std::string raw(line.size(), '\0');
        size_t len = 0;
        ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), line.data(), line.size(),
                                    nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
                  0);
        raw.resize(len);
        raw[0] = 'X';
        raw[1] = 'Y';
        unknown_alg.replace(start, line.size(), base64_encode(raw));
    }

    struct Row {
        const char* name;
        // Both are base64 of a whole file's text, comment lines included, so the key and signature
        // lines inside are encoded twice.
        std::string pub_b64, sig_b64, data;
        // What the tool and verify_release answer. They differ in two rows, the legacy signature
        // and the older version, and in both we are the stricter one.
        bool cli, ours;
    } rows[] = {
        {"goede ED-handtekening", base64_encode(pub), base64_encode(good), archive_, true, true},
        {"oude Ed-handtekening", base64_encode(pub), base64_encode(legacy), archive_, true, false},
        {"archief met een omgedraaide bit", base64_encode(pub), base64_encode(good), flipped_archive, false, false},
        {"handtekening met een omgedraaide bit", base64_encode(pub), base64_encode(flipped_sig), archive_, false,
         false},
        {"vertrouwd commentaar veranderd", base64_encode(pub), base64_encode(edited_comment), archive_, false, false},
        {"andere sleutel", base64_encode(pub), base64_encode(by_other), archive_, false, false},
        {"onbekend algoritme", base64_encode(pub), base64_encode(unknown_alg), archive_, false, false},
        {"handtekening van een oudere versie", base64_encode(pub), base64_encode(old_release), archive_, true, false},
        {"verminkte base64 van de handtekening", base64_encode(pub), "!!" + base64_encode(good).substr(2), archive_,
         false, false},
        // The tool writes the key id in its comment without leading zeros, so
        // the key file's length varies with the random key.
        {"sleutel een teken te kort", base64_encode(pub).substr(0, base64_encode(pub).size() - 1), base64_encode(good),
         archive_, false, false},
        {"verminkte base64 van de sleutel", "#" + base64_encode(pub).substr(1), base64_encode(good), archive_, false,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string sig_text, pub_text;
        size_t len = 0;
        sig_text.resize(row.sig_b64.size());
        pub_text.resize(row.pub_b64.size());
        bool sig_decodes =
            sodium_base642bin(reinterpret_cast<unsigned char*>(sig_text.data()), sig_text.size(), row.sig_b64.data(),
                              row.sig_b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
        // Has to happen before the key is decoded, because that call reuses len.
        sig_text.resize(sig_decodes ? len : 0);
        bool pub_decodes =
            sodium_base642bin(reinterpret_cast<unsigned char*>(pub_text.data()), pub_text.size(), row.pub_b64.data(),
                              row.pub_b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
        pub_text.resize(pub_decodes ? len : 0);
        // The tool reads the decoded files, so the three rows with broken base64 have nothing to
        // give it. Their cli value goes unchecked and verify_release alone is tested.
        if (sig_decodes && pub_decodes) {
            EXPECT_EQ(cli_accepts(sig_text, row.data, pub_text), row.cli);
        }
        auto ours = updates::verify_release(row.pub_b64, row.sig_b64, span_of(row.data), version, target);
        EXPECT_EQ(ours.ok(), row.ours) << (ours ? std::string("aanvaard") : ours.error().full());
        // A refusal has to carry a message, not just a false result.
        if (!ours) {
            EXPECT_FALSE(ours.error().full().empty());
        }
    }
}

TEST_F(UpdateSignature, ReferenceSignaturesFromOutside) {
    const fs::path data = fs::path(MORQUEL_TESTDATA_DIR) / "minisign";
    const std::string pub = base64_encode(read_text(data / "test.pub"));
    const std::string message = read_text(data / "test.txt");
    // The signature covers these four bytes exactly; a newline added to the file by an editor
    // would make the next check fail for a reason that is hard to see.
    ASSERT_EQ(message, "test");
    auto good = updates::verify_minisign(pub, base64_encode(read_text(data / "test.txt.minisig")), span_of(message));
    ASSERT_TRUE(good) << good.error().full();
    // One letter in another case is enough to make the same signature invalid.
    EXPECT_FALSE(updates::verify_minisign(pub, base64_encode(read_text(data / "test.txt.minisig")), span_of("Test")));
    // The tool accepts the legacy form; we never sign with it, so we refuse it.
    EXPECT_FALSE(
        updates::verify_minisign(pub, base64_encode(read_text(data / "test.txt.legacy.minisig")), span_of(message)));
}

}  // namespace
}  // namespace morquel::test
