// Our age files against the real `age` and `age-keygen` command-line tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "lib/age/age.hpp"
#include "support/bytes.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace morquel::age {
namespace {

using test::read_text;
using test::run_process;
using test::TempDir;
using test::write_text;

using morquel::test::random_bytes;

// Gives each test its own folder and a fresh identity, stored as a key file too, so that the
// library (through id) and the tool (through key_file) hold the same secret.
class AgeCli : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing tool shows as
        // this one message.
        ASSERT_EQ(run_process({"age", "--version"}).exit_code, 0) << "the age tool is missing";
        key_file = dir / "ours.key";
        write_text(key_file, id.to_text() + "\n");
        ::chmod(key_file.c_str(), 0600);
    }
    // A key made by age-keygen; answers its recipient.
    std::string keygen(const std::filesystem::path& file) {
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a
        // function that answers a string.
        auto r = run_process({"age-keygen", "-o", file.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto y = run_process({"age-keygen", "-y", file.string()});
        EXPECT_EQ(y.exit_code, 0) << y.err;
        // Drops the line end, so the answer can be passed to -r or parsed as it is.
        return y.out.substr(0, y.out.find('\n'));
    }

    TempDir dir;
    X25519Identity id = X25519Identity::generate();
    std::filesystem::path key_file;
};

TEST_F(AgeCli, KeygenDerivesOurRecipientAndReadsOurIdentity) {
    auto y = run_process({"age-keygen", "-y", key_file.string()});
    ASSERT_EQ(y.exit_code, 0) << y.err;
    EXPECT_EQ(y.out, id.recipient().to_text() + "\n");

    // And the other way: a key of theirs parses here to the same recipient.
    auto theirs = keygen(dir / "theirs.key");
    auto text = read_text(dir / "theirs.key");
    // The key file has other lines besides the secret, so it is found by its prefix. 74 is the
    // length of the whole text: 16 characters of prefix, 52 for the 32 key bytes in base 32, and 6
    // of checksum.
    auto secret = text.substr(text.find("AGE-SECRET-KEY-1"), 74);
    auto parsed = X25519Identity::parse(secret);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->recipient().to_text(), theirs);
}

TEST_F(AgeCli, BothWaysForEverySize) {
    // Sizes lie around the 65536-byte chunk: one byte under, exact, one over, and two exact
    // chunks. 3 MiB + 17 is 48 full chunks and 17 bytes; the last size leaves a single byte for
    // chunk 129.
    for (std::size_t size :
         {0ul, 1ul, 65535ul, 65536ul, 65537ul, 131072ul, 3ul * 1024 * 1024 + 17, 128ul * 65536 + 1}) {
        auto plain = random_bytes(size);
        // Ours -> age -d.
        auto ours = encrypt(plain, {id.recipient()});
        ASSERT_TRUE(ours.ok());
        write_text(dir / "ours.age", *ours);
        auto d = run_process({"age", "-d", "-i", key_file.string(), (dir / "ours.age").string()});
        EXPECT_EQ(d.exit_code, 0) << size << ": " << d.err;
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of
        // random bytes.
        EXPECT_TRUE(d.out == plain) << size;

        // age -r ours -> ours.
        write_text(dir / "plain", plain);
        auto e = run_process(
            {"age", "-r", id.recipient().to_text(), "-o", (dir / "theirs.age").string(), (dir / "plain").string()});
        ASSERT_EQ(e.exit_code, 0) << e.err;
        auto back = decrypt(read_text(dir / "theirs.age"), id);
        ASSERT_TRUE(back.ok()) << size << ": " << back.error().full();
        EXPECT_TRUE(*back == plain) << size;
    }
}

// The streamed forms over files, batch boundaries included, both ways.
TEST_F(AgeCli, StreamedFilesBothWays) {
    // A batch is 16 chunks. 16 * 65536 fills one exactly, one byte more spills into a second, and
    // 3 MiB + 17 is three full batches and a 17-byte chunk.
    for (std::size_t size : {0ul, 16ul * 65536, 16ul * 65536 + 1, 3ul * 1024 * 1024 + 17}) {
        SCOPED_TRACE(size);
        auto plain = random_bytes(size);
        write_text(dir / "plain", plain);
        {
            int in = ::open((dir / "plain").c_str(), O_RDONLY);
            int out = ::open((dir / "ours.age").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_TRUE(encrypt_from({id.recipient()}, fd_source(in), fd_sink(out)).ok());
            ::close(in);
            ::close(out);
        }
        auto d = run_process({"age", "-d", "-i", key_file.string(), (dir / "ours.age").string()});
        EXPECT_EQ(d.exit_code, 0) << d.err;
        EXPECT_TRUE(d.out == plain);

        auto e = run_process(
            {"age", "-r", id.recipient().to_text(), "-o", (dir / "theirs.age").string(), (dir / "plain").string()});
        ASSERT_EQ(e.exit_code, 0) << e.err;
        {
            int in = ::open((dir / "theirs.age").c_str(), O_RDONLY);
            int out = ::open((dir / "back").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // The order is fixed: open takes in the header, unlock needs that header to match the
            // identity, and read_into needs the unlocked file.
            auto dec = Decryptor::open(fd_source(in));
            ASSERT_TRUE(dec.ok());
            ASSERT_TRUE((*dec)->unlock(id).ok());
            auto s = (*dec)->read_into(fd_sink(out));
            EXPECT_TRUE(s.ok()) << s.error().full();
            ::close(in);
            ::close(out);
        }
        EXPECT_TRUE(read_text(dir / "back") == plain);
    }
}

TEST_F(AgeCli, RecipientsKeysTruncationArmourGarbageAndPassphrase) {
    auto theirs = keygen(dir / "theirs.key");
    auto plain = random_bytes(100000);
    write_text(dir / "plain", plain);

    // Two recipients from the tool: we read it.
    auto two = run_process({"age", "-r", theirs, "-r", id.recipient().to_text(), "-o", (dir / "two.age").string(),
                            (dir / "plain").string()});
    ASSERT_EQ(two.exit_code, 0) << two.err;
    EXPECT_TRUE(decrypt(read_text(dir / "two.age"), id).value() == plain);

    // Two recipients from us: the tool reads it with either key.
    auto ours_two = encrypt(plain, {X25519Recipient::parse(theirs).value(), id.recipient()}).value();
    write_text(dir / "ours_two.age", ours_two);
    for (auto key : {dir / "theirs.key", key_file}) {
        auto d = run_process({"age", "-d", "-i", key.string(), (dir / "ours_two.age").string()});
        EXPECT_EQ(d.exit_code, 0) << d.err;
        EXPECT_TRUE(d.out == plain);
    }

    // Made for another key only: no match here, and the tool refuses ours for a stranger.
    auto other = run_process({"age", "-r", theirs, "-o", (dir / "other.age").string(), (dir / "plain").string()});
    ASSERT_EQ(other.exit_code, 0);
    auto nomatch = decrypt(read_text(dir / "other.age"), id);
    ASSERT_FALSE(nomatch.ok());
    // A sound file for somebody else must be told apart from a broken one, hence NoMatch and not
    // HeaderError or PayloadError.
    EXPECT_TRUE(nomatch.error().is<NoMatch>()) << nomatch.error().full();
    write_text(dir / "ours.age", encrypt(plain, {id.recipient()}).value());
    EXPECT_NE(run_process({"age", "-d", "-i", (dir / "theirs.key").string(), (dir / "ours.age").string()}).exit_code,
              0);

    // Truncated: theirs cut at the chunk boundary fails here; ours cut fails there.
    auto full = read_text(dir / "two.age");
    // 100000 bytes make one chunk of 65536 and one of 34464, each followed by a 16-byte tag.
    // Taking off 34464 + 16 = 34480 bytes removes exactly the last chunk. What stays
    // authenticates, so the cut shows just by the missing mark of a final chunk.
    auto cut = full.substr(0, full.size() - (100000 - 65536) - 16);
    auto r = decrypt(cut, id);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<PayloadError>()) << r.error().full();
    auto ours = read_text(dir / "ours.age");
    write_text(dir / "ours_cut.age", ours.substr(0, ours.size() - (100000 - 65536) - 16));
    auto d_cut = run_process({"age", "-d", "-i", key_file.string(), (dir / "ours_cut.age").string()});
    EXPECT_NE(d_cut.exit_code, 0);

    // Armoured output is not a vault file.
    auto armour = run_process(
        {"age", "-a", "-r", id.recipient().to_text(), "-o", (dir / "armour.age").string(), (dir / "plain").string()});
    ASSERT_EQ(armour.exit_code, 0);
    auto a = decrypt(read_text(dir / "armour.age"), id);
    ASSERT_FALSE(a.ok());
    // Armour puts a text line ahead of the age header, so reading fails at the header, before any
    // key is tried.
    EXPECT_TRUE(a.error().is<HeaderError>());

    // Garbage both ways.
    auto g = decrypt(random_bytes(500), id);
    ASSERT_FALSE(g.ok());
    EXPECT_TRUE(g.error().is<HeaderError>());
    write_text(dir / "garbage.age", random_bytes(500));
    EXPECT_NE(run_process({"age", "-d", "-i", key_file.string(), (dir / "garbage.age").string()}).exit_code, 0);

    // A passphrase file made now (the tool reads the passphrase from a terminal).
    auto p = run_process(
        {"script", "-qec", "age -p -o " + (dir / "pass.age").string() + " " + (dir / "plain").string(), "/dev/null"},
        "geheimwachtwoord\ngeheimwachtwoord\n");
    // script's -e hands on the exit code of age, so this checks age itself. The passphrase is fed
    // twice because age asks for it again to confirm.
    ASSERT_EQ(p.exit_code, 0) << p.out << p.err;
    auto file = read_text(dir / "pass.age");
    auto dec = Decryptor::open(string_source(file));
    ASSERT_TRUE(dec.ok()) << dec.error().full();
    // Asked before any unlock: the header alone tells that the file needs a passphrase. An X25519
    // identity then cannot open it.
    EXPECT_TRUE((*dec)->is_passphrase());
    EXPECT_FALSE((*dec)->unlock(id).ok());
}

// A damaged file keeps exactly what `age -d` writes out of it before it
// stops: every chunk that authenticates ahead of the first that does not.
TEST_F(AgeCli, TheIntactBeginningOfADamagedFileIsWhatAgeWritesOut) {
    const std::size_t plain_size = 20 * 65536 + 1000;  // two batches and a short last chunk
    auto plain = random_bytes(plain_size);
    auto file = encrypt(plain, {id.recipient()}).value();
    // Works back from the total: 20 full chunks and the short one make 21 tags of 16 bytes. What
    // remains is everything ahead of the first chunk, including the 16-byte nonce that follows the
    // header proper.
    const std::size_t header = file.size() - plain_size - 21 * 16;
    // A full chunk with its tag takes 65552 bytes, so, counting from 0, chunk n starts at header +
    // n * sealed; chunk 3 starts 196656 bytes past the header.
    const std::size_t sealed = 65536 + 16;
    struct Row {
        const char* name;
        // Takes the file by value, so a row damages its own copy and the next row starts from the
        // sound file.
        std::function<std::string(std::string)> damage;
    };
    // The cuts fall inside a chunk, on a chunk border, on a batch border and past it. The row with
    // 16 extra bytes leaves room for a tag and no data. The header row must yield nothing at all.
    const std::vector<Row> rows = {
        {"cut inside the first chunk", [&](std::string f) { return f.substr(0, header + 100); }},
        {"cut inside chunk 3", [&](std::string f) { return f.substr(0, header + 3 * sealed + 500); }},
        {"cut right after chunk 2", [&](std::string f) { return f.substr(0, header + 2 * sealed); }},
        {"cut after the first batch", [&](std::string f) { return f.substr(0, header + 16 * sealed); }},
        {"an empty chunk after chunk 1", [&](std::string f) { return f.substr(0, header + 2 * sealed + 16); }},
        {"cut inside chunk 18 of the second batch",
         [&](std::string f) { return f.substr(0, header + 18 * sealed + 9); }},
        {"a flipped bit in chunk 5",
         [&](std::string f) {
             // Damages the data of the sixth chunk, so its tag no longer fits; the five before it,
             // 327680 bytes, are still good.
             f[header + 5 * sealed + 77] ^= 0x10;
             return f;
         }},
        {"cut inside the header", [&](std::string f) { return f.substr(0, header / 2); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string damaged = row.damage(file);
        write_text(dir / "damaged.age", damaged);
        auto d = run_process({"age", "-d", "-i", key_file.string(), (dir / "damaged.age").string()});
        // The tool fails, yet d.out holds what it had written by then, and that is the measure for
        // our side.
        EXPECT_NE(d.exit_code, 0);

        std::string kept;
        auto dec = Decryptor::open(string_source(damaged));
        // When the header is cut, open already fails and kept stays empty; the comparisons after
        // the branch still run and demand that the tool wrote nothing either.
        if (!dec) {
            EXPECT_TRUE(dec.error().is<HeaderError>()) << dec.error().full();
        } else {
            ASSERT_TRUE((*dec)->unlock(id).ok());
            auto intact = (*dec)->read_intact_into([&](std::string_view b) -> Status {
                kept.append(b);
                return {};
            });
            // Damage is not an error of this call: it answers ok and reports the damage through
            // whole and why. The byte count must match what the sink received.
            ASSERT_TRUE(intact.ok()) << intact.error().full();
            EXPECT_FALSE(intact->whole);
            EXPECT_FALSE(intact->why.empty());
            EXPECT_EQ(intact->bytes, kept.size());
        }
        // Sizes are compared first because they print as two short numbers, which tell at which
        // chunk the two sides parted.
        EXPECT_EQ(kept.size(), d.out.size());
        EXPECT_TRUE(kept == d.out);
        // Guards against both sides agreeing on wrong bytes: what is kept must be a true beginning
        // of the plain text.
        EXPECT_TRUE(kept == plain.substr(0, kept.size()));
    }

    // A sound file reads whole.
    auto dec = Decryptor::open(string_source(file)).value();
    ASSERT_TRUE(dec->unlock(id).ok());
    std::string all;
    auto whole = dec->read_intact_into([&](std::string_view b) -> Status {
        all.append(b);
        return {};
    });
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(whole->whole);
    EXPECT_TRUE(all == plain);
}

}  // namespace
}  // namespace morquel::age
