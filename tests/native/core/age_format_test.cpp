// The age v1 format: the community test vectors and our own edge cases.
#include <gtest/gtest.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>

#include "lib/age/age.hpp"
#include "lib/age/base64.hpp"
#include "lib/age/batches.hpp"
#include "lib/age/bech32.hpp"
#include "lib/age/parallel.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace morquel::age {
namespace {

// One parsed test vector. The fields are a multimap because a key such as "identity" may occur
// several times, and the vector test reads all of them back with equal_range. The body holds the
// file bytes after the blank line, already inflated when the vector says so.
struct Vector {
    std::string name;
    std::multimap<std::string, std::string> fields;
    std::string body;
};

// Inflates a complete zlib stream through a 64 KiB buffer. The loop goes on only while zlib
// answers Z_OK, so both the end of the stream and an error such as truncated input stop it; the
// expectation after the loop tells the two apart.
std::string inflate_zlib(const std::string& in) {
    z_stream zs{};
    EXPECT_EQ(inflateInit(&zs), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[65536];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Appends before rc is looked at, because the round that returns Z_STREAM_END can still
        // have produced bytes. Only the filled part of buf counts: its size minus what zlib left
        // free.
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

// Reads "key: value" lines up to the first empty line and takes the rest as raw bytes. The body
// may be binary, so it is cut off by position and not split into lines.
Vector load_vector(const std::filesystem::path& file) {
    Vector v;
    v.name = file.filename().string();
    auto text = test::read_text(file);
    std::size_t pos = 0;
    for (;;) {
        auto nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // pos has already moved past the newline of the empty line, so the body starts at exactly
        // the next byte.
        if (line.empty()) break;
        // Splits at the first ": " only, so a value may contain that pair of characters itself.
        auto colon = line.find(": ");
        v.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    v.body = text.substr(pos);
    auto c = v.fields.find("compressed");
    if (c != v.fields.end() && c->second == "zlib") v.body = inflate_zlib(v.body);
    return v;
}

// Gives the digest as lower-case hex, the form the "payload" field is compared in. The text buffer
// is 2 * 32 + 1 = 65 bytes, because sodium_bin2hex also writes the closing NUL.
std::string sha256_hex(std::string_view data) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char hex[2 * sizeof h + 1];
    sodium_bin2hex(hex, sizeof hex, h, sizeof h);
    return hex;
}

// What our reader makes of a file, in the vectors' words.
std::string outcome(const std::string& file, const std::vector<X25519Identity>& ids, std::string* payload) {
    auto dec = Decryptor::open(string_source(file));
    // A failure of an unforeseen kind is returned with its full text, so the failed comparison in
    // the test shows what happened.
    if (!dec) return dec.error().is<HeaderError>() ? "header failure" : "other: " + dec.error().full();
    // Starting from NoMatch makes an empty identity list come out as "no match" without a call to
    // unlock.
    Status unlocked = Error::of_kind("no identities", NoMatch{});
    for (const auto& id : ids) {
        unlocked = (*dec)->unlock(id);
        // Only NoMatch lets the next identity try. A success or another failure, such as a wrong
        // MAC, settles the outcome and must not be overwritten by a later identity.
        if (unlocked.ok() || !unlocked.error().is<NoMatch>()) break;
    }
    if (!unlocked) {
        const auto& e = unlocked.error();
        if (e.is<HeaderError>()) return "header failure";
        if (e.is<NoMatch>()) return "no match";
        if (e.is<MacError>()) return "HMAC failure";
        return "other: " + e.full();
    }
    // The payload is handed to the caller only when the whole read succeeds. With any other
    // outcome *payload keeps what it held, so the caller has to look at the returned word first.
    auto plain = (*dec)->read_all();
    if (!plain) return plain.error().is<PayloadError>() ? "payload failure" : "other: " + plain.error().full();
    *payload = *plain;
    return "success";
}

// Takes each file through load_vector and outcome and compares the word that comes back with the
// "expect" field. Vectors that need armour, a passphrase or another kind of identity are counted
// as skipped instead of failed.
TEST(AgeVectors, EveryBinaryX25519CaseGivesItsExpectedOutcome) {
    std::filesystem::path dir = std::filesystem::path(MORQUEL_TESTDATA_DIR) / "age";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int run = 0, skipped = 0;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
    // The order of a directory iterator is unspecified; sorting gives the same run order on every
    // machine.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        auto v = load_vector(path);
        bool armored = v.fields.count("armored") && v.fields.find("armored")->second == "yes";
        bool other_kind = armored || v.fields.count("passphrase");
        std::vector<X25519Identity> ids;
        auto range = v.fields.equal_range("identity");
        for (auto it = range.first; it != range.second; ++it) {
            // Post-quantum (hybrid) identities are not ours to support.
            if (it->second.rfind("AGE-SECRET-KEY-1", 0) != 0) {
                // One unsupported identity is enough to skip the whole vector, yet the loop goes
                // on, so the X25519 identities beside it must still parse.
                other_kind = true;
                continue;
            }
            auto id = X25519Identity::parse(it->second);
            ASSERT_TRUE(id.ok()) << v.name;
            ids.push_back(*id);
        }
        if (other_kind) {
            ++skipped;
            continue;
        }
        ++run;
        std::string payload;
        auto got = outcome(v.body, ids, &payload);
        auto want = v.fields.find("expect")->second;
        EXPECT_EQ(got, want) << v.name << (v.fields.count("comment") ? " — " + v.fields.find("comment")->second : "");
        // The digest is compared only when success was both wanted and reached. In the other cases
        // there is no payload to check, or the expectation above has already failed.
        if (want == "success" && got == want) {
            EXPECT_EQ(sha256_hex(payload), v.fields.find("payload")->second) << v.name;
        }
    }
    // Guards against passing without checking anything: an empty directory, or a filter that skips
    // too much, would otherwise leave the loop with no failure at all.
    EXPECT_GE(run, 60);
    std::cout << run << " vectors run, " << skipped << " skipped (armour, passphrase, post-quantum)\n";
}

// The system refuses threads from some point on: every piece is still done
// exactly once, by the threads that did start and the caller, and the process
// lives on.
TEST(AgeParallel, RefusedThreadsLeaveTheWorkToFewerWorkers) {
    struct Case {
        const char* name;
        int refuse_from;  // the first refused start (0: all of them)
    } cases[] = {{"geen enkele thread", 0}, {"na twee threads", 2}, {"alle threads", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int started = 0;
        // Stands in for the real thread start and throws the same kind of exception std::thread
        // throws when the system is out of threads. Only starts that succeed are counted.
        ThreadStarter start = [&](std::function<void()> body) {
            if (started >= c.refuse_from)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(body));
        };
        std::mutex m;
        // One counter per piece: 0 means lost, 2 means done twice. The workers share these
        // counters and the list of thread ids, so both are touched only under the mutex.
        std::vector<int> done(200, 0);
        std::vector<std::thread::id> who;
        parallel_for(
            done.size(),
            [&](std::size_t i) {
                std::lock_guard g(m);
                ++done[i];
                if (std::find(who.begin(), who.end(), std::this_thread::get_id()) == who.end())
                    who.push_back(std::this_thread::get_id());
            },
            8, start);
        EXPECT_EQ(std::count(done.begin(), done.end(), 1), 200);
        // With 8 workers asked for, one place is the caller's, which leaves at most 7 starts. The
        // three cases therefore expect 0, 2 and 7.
        EXPECT_EQ(started, std::min(c.refuse_from, 7));
        // This is an upper bound only, since a thread that started may find all pieces taken
        // before it gets one. The extra one is the calling thread.
        EXPECT_LE(who.size(), static_cast<std::size_t>(started) + 1);
    }
}

// Batches finish their work out of order (the early ones have the most to
// do), yet they are given on in order, and the earliest failure is the answer
// however the threads ran; nothing after it is given.
TEST(AgeBatches, InOrderAndTheEarliestFailureWins) {
    constexpr std::size_t kBatches = 20;
    // The batches are numbered 0 to 19, so 20 matches none of them and means "does not fail". It
    // also makes the smallest failing index come out as 20 when nothing fails, which is the full
    // list of batches.
    constexpr std::size_t kNone = kBatches;
    struct Case {
        const char* name;
        int refuse_from;  // the first refused thread start
        // The batch index at which each step returns an error. Work has two, so that two failures
        // can race on different threads.
        std::size_t take_fails, work_fails_a, work_fails_b, give_fails;
        const char* error;  // nullptr: all given
    } cases[] = {
        {"alleen de aanroeper", 0, kNone, kNone, kNone, kNone, nullptr},
        {"twee threads", 2, kNone, kNone, kNone, kNone, nullptr},
        {"alle threads", 1000, kNone, kNone, kNone, kNone, nullptr},
        {"werk faalt bij 9 en bij 5", 1000, kNone, 9, 5, kNone, "werk 5"},
        {"werk faalt bij 9, doorgeven bij 4", 1000, kNone, 9, kNone, 4, "doorgeven 4"},
        {"innemen faalt bij 7, werk bij 12", 1000, 7, 12, kNone, kNone, "innemen 7"},
        {"werk faalt bij 3 zonder threads", 0, kNone, 3, 10, kNone, "werk 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int started = 0;
        ThreadStarter start = [&](std::function<void()> body) {
            if (started >= c.refuse_from)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(body));
        };
        std::vector<std::size_t> taken, given;
        // Atomic because several batches may be worked on at once. The two vectors above have no
        // lock, so take and give must not overlap with themselves.
        std::atomic<unsigned> sink{0};
        BatchSteps steps;
        steps.take = [&](Batch& b) -> Status {
            // The index is not recorded for the batch that fails, so taken holds only successful
            // takes.
            if (b.index == c.take_fails) return Error("innemen " + std::to_string(b.index));
            taken.push_back(b.index);
            b.in[0] = static_cast<char>(b.index);
            b.in_len = 1;
            // Marks batch 19 as the last one; without it take would have no way to tell that the
            // input has ended.
            b.last = b.index + 1 == kBatches;
            return {};
        };
        steps.work = [&](Batch& b) -> Status {
            unsigned x = 0;
            // Makes early batches slow: batch 0 does 20 * 200000 = 4000000 rounds and batch 19
            // only 200000, so with several threads later batches tend to finish first. Adding x to
            // sink keeps the loop from being optimised away.
            for (std::size_t i = 0; i < (kBatches - b.index) * 200000; ++i) x = x * 31 + static_cast<unsigned>(i);
            sink += x;
            if (b.index == c.work_fails_a || b.index == c.work_fails_b) return Error("werk " + std::to_string(b.index));
            b.out[0] = b.in[0];
            b.out_len = 1;
            return {};
        };
        steps.give = [&](Batch& b) -> Status {
            if (b.index == c.give_fails) return Error("doorgeven " + std::to_string(b.index));
            // The index travelled as a byte from take through work to this point, so a mix-up of
            // buffers between batches would show here.
            EXPECT_EQ(static_cast<std::size_t>(b.out[0]), b.index);
            given.push_back(b.index);
            return {};
        };
        auto s = run_batches(steps, 16, 16, 4, start);
        for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
        // The smallest index at which a step fails is also the number of batches that must be
        // given. With work failing at 9 and 5 that is 5, so batches 0 to 4 are given; with give
        // failing at 4 and work at 9 it is 4, so 0 to 3.
        std::size_t first_failure = std::min({c.take_fails, c.work_fails_a, c.work_fails_b, c.give_fails});
        std::vector<std::size_t> expected(first_failure);
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
        EXPECT_EQ(given, expected);
        if (c.error) {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error().full(), c.error);
        } else {
            EXPECT_TRUE(s.ok()) << s.error().full();
        }
        // Only a ceiling: the 4 passed to run_batches allows three starts beside the caller, and
        // fewer where the starter refuses earlier.
        EXPECT_LE(started, std::min(c.refuse_from, 3));
    }
}

TEST(AgeBase64, OnlyCanonicalUnpaddedText) {
    struct Case {
        const char* text;
        const char* bytes;
    };  // bytes nullptr: refused
    // Unused low bits must be zero. In "Zg" the g is 100000, and its last four bits are spare and
    // zero; in "Zh" the h is 100001, so a spare bit is set and the text is refused. "Zm9" fails in
    // the same way where "Zm8" passes. A single character carries 6 bits, too few for a byte.
    // Padding, blanks, newlines and the URL alphabet's - and _ are refused as well.
    const Case cases[] = {
        {"", ""},         {"Zg", "f"},    {"Zm8", "fo"},      {"Zm9v", "foo"},     {"Zg==", nullptr}, {"Zh", nullptr},
        {"Zm9", nullptr}, {"Z", nullptr}, {"Zm 9v", nullptr}, {"Zm9v\n", nullptr}, {"Zm-v", nullptr}, {"Zm_v", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = b64_decode(c.text);
        if (c.bytes) {
            ASSERT_TRUE(r.has_value()) << c.text;
            EXPECT_EQ(*r, c.bytes);
            // Encoding the bytes again must give back the same text, so each accepted text is the
            // one spelling of its bytes.
            EXPECT_EQ(b64_encode(c.bytes), c.text);
        } else {
            EXPECT_FALSE(r.has_value()) << c.text;
        }
    }
}

TEST(AgeKeys, IdentityTextRecipientAndRefusals) {
    auto id = X25519Identity::generate();
    auto text = id.to_text();
    // The length follows from Bech32: 15 characters of prefix, the separator 1, 52 characters for
    // 32 bytes at 5 bits each, and 6 of checksum make 74. The recipient has the prefix "age", so 3
    // + 1 + 52 + 6 = 62.
    EXPECT_EQ(text.size(), 74u);
    EXPECT_EQ(text.rfind("AGE-SECRET-KEY-1", 0), 0u);
    for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'z') << text;
    auto back = X25519Identity::parse(text);
    ASSERT_TRUE(back.ok());
    // The recipient is derived from the secret key, so equal recipients show that the parsed key
    // is the same one.
    EXPECT_EQ(back->recipient().to_text(), id.recipient().to_text());
    auto rcpt = id.recipient().to_text();
    EXPECT_EQ(rcpt.rfind("age1", 0), 0u);
    EXPECT_EQ(rcpt.size(), 62u);
    EXPECT_TRUE(X25519Recipient::parse(rcpt).ok());

    std::string lower = text;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(X25519Identity::parse(lower).ok());  // one case throughout is fine
    std::string mixed = text;
    auto letter = mixed.find_first_of("ACDEFGHJKLMNPQRSTUVWXYZ", 16);
    mixed[letter] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[letter])));
    std::string flipped = text;
    // Replaces one data character by another that is also valid, so only the checksum can reveal
    // the change. The choice between P and Q makes sure the character really differs.
    flipped[30] = flipped[30] == 'Q' ? 'P' : 'Q';
    for (const auto& bad : {mixed, flipped, text.substr(0, 73), rcpt, std::string("AGE-SECRET-KEY-1"), std::string()})
        EXPECT_FALSE(X25519Identity::parse(bad).ok()) << bad;
    EXPECT_FALSE(X25519Recipient::parse(text).ok());
}

// The expected file size is the header, a 16-byte nonce, the plaintext and a 16-byte tag per
// chunk. For 65537 bytes that is two chunks, so 32 bytes of tags; for 65536 it is one chunk and 16
// bytes. An empty plaintext still has one chunk.
TEST(AgeStream, ChunkBoundariesRoundTripAndSizes) {
    auto id = X25519Identity::generate();
    std::vector<X25519Recipient> to{id.recipient()};
    // Measured once and used for all sizes, which works because the header for the same single
    // recipient has the same length each time.
    auto header_size = [&] {
        auto e = encrypt("", to);
        return e->size() - 16 - 16;  // nonce and the empty final chunk's tag
    }();
    struct Case {
        std::size_t size;
        std::size_t chunks;
    };
    for (auto c : {Case{0, 1}, Case{1, 1}, Case{65535, 1}, Case{65536, 1}, Case{65537, 2}, Case{131072, 2},
                   Case{131073, 3}, Case{5 * 65536, 5},
                   // Around the batches that are sealed and opened in parallel.
                   Case{128 * 65536, 128}, Case{128 * 65536 + 1, 129}, Case{257 * 65536 - 3, 257}}) {
        std::string plain(c.size, '\0');
        // Random bytes make a swapped or repeated chunk visible, which a constant filling would
        // hide.
        randombytes_buf(plain.data(), plain.size());
        auto file = encrypt(plain, to);
        ASSERT_TRUE(file.ok());
        // Never an empty chunk after full ones: exactly the chunks the size needs.
        EXPECT_EQ(file->size(), header_size + 16 + c.size + 16 * c.chunks) << c.size;
        auto back = decrypt(*file, id);
        ASSERT_TRUE(back.ok()) << c.size << ": " << back.error().full();
        EXPECT_EQ(*back, plain);

        // Cut at every chunk boundary, and one byte short: never readable.
        std::vector<std::size_t> cuts{file->size() - 1};
        // The candidates are filtered to real inner boundaries, so a file of one chunk gets only
        // the cut of one byte. For two chunks the same boundary is tried several times, which does
        // no harm. A cut at k = 1 keeps the header, the nonce and exactly 65552 bytes of payload.
        for (std::size_t k : {std::size_t{1}, c.chunks / 2, c.chunks - 1, std::size_t{128}})
            if (k >= 1 && k < c.chunks) cuts.push_back(header_size + 16 + k * (65536 + 16));
        for (auto cut : cuts) {
            auto r = decrypt(file->substr(0, cut), id);
            ASSERT_FALSE(r.ok()) << c.size << " cut at " << cut;
            // The header is whole in each of these cuts, so the failure has to come from the
            // payload.
            EXPECT_TRUE(r.error().is<PayloadError>()) << r.error().full();
        }
    }
}

TEST(AgeStream, WritesInPiecesEqualOneWrite) {
    auto id = X25519Identity::generate();
    std::string plain(200000, 'x');
    std::string file;
    auto enc = Encryptor::open({id.recipient()}, [&](std::string_view b) -> Status {
        file.append(b);
        return {};
    });
    ASSERT_TRUE(enc.ok());
    // 777 does not divide 65536, so chunk borders fall in the middle of a write. substr shortens
    // the last piece: after 257 * 777 = 199689 bytes, 311 remain.
    for (std::size_t at = 0; at < plain.size(); at += 777)
        ASSERT_TRUE((*enc)->write(std::string_view(plain).substr(at, 777)).ok());
    ASSERT_TRUE((*enc)->finish().ok());
    // The stream is closed after finish; a later write must fail and not add bytes behind the
    // final chunk.
    EXPECT_FALSE((*enc)->write("more").ok());
    // Compared after decryption, because each encryption draws its own random keys and two files
    // of the same text differ in their bytes.
    EXPECT_EQ(decrypt(file, id).value(), plain);
}

// A source that gives a little at a time, as a pipe may.
Source trickle(std::string_view bytes, std::size_t piece) {
    // The position lives inside the closure, hence mutable. bytes is only a view, so the string
    // behind it must outlive the source.
    return [bytes, piece, pos = std::size_t{0}](char* buf, std::size_t len) mutable -> Result<std::size_t> {
        // The smallest of what is asked, the piece size and what is left. At the end this is 0,
        // which is how a source reports that there is no more.
        std::size_t n = std::min({len, piece, bytes.size() - pos});
        std::memcpy(buf, bytes.data() + pos, n);
        pos += n;
        return n;
    };
}

TEST(AgeStream, StreamedFormsMatchTheWholeBufferForms) {
    auto id = X25519Identity::generate();
    // Sizes around the batch of 16 chunks: nothing, exactly one batch, one byte more, and three
    // full batches followed by five full chunks and 7 bytes.
    for (std::size_t size : {std::size_t{0}, std::size_t{16 * 65536}, std::size_t{16 * 65536 + 1},
                             std::size_t{3 * 16 * 65536 + 65536 * 5 + 7}}) {
        SCOPED_TRACE(size);
        std::string plain(size, '\0');
        randombytes_buf(plain.data(), plain.size());
        std::string file;
        ASSERT_TRUE(encrypt_from({id.recipient()}, trickle(plain, 1000), [&](std::string_view b) -> Status {
                        file.append(b);
                        return {};
                    }).ok());
        // Only the sizes can be compared, since both encryptions use fresh keys.
        EXPECT_EQ(file.size(), encrypt(plain, {id.recipient()})->size());
        // Written as a truth value on purpose in effect: a mismatch then prints no megabytes of
        // random data, as EXPECT_EQ would.
        EXPECT_TRUE(decrypt(file, id).value() == plain);

        auto dec = Decryptor::open(trickle(file, 777));
        ASSERT_TRUE(dec.ok());
        ASSERT_TRUE((*dec)->unlock(id).ok());
        std::string back;
        ASSERT_TRUE((*dec)
                        ->read_into([&](std::string_view b) -> Status {
                            back.append(b);
                            return {};
                        })
                        .ok());
        EXPECT_TRUE(back == plain);
        // The payload can be read once; a second read on the same decryptor has to fail.
        EXPECT_FALSE((*dec)->read_into([](std::string_view) -> Status { return {}; }).ok());
    }
}

// The final chunk reaches the sink in a call of its own, and a failure says
// in which step it came: the header, the payload before it, or that chunk.
TEST(AgeStream, TheFinalChunkIsGivenAloneAndFailuresNameTheirStep) {
    auto id = X25519Identity::generate();
    for (std::size_t size : {std::size_t{0}, std::size_t{65536}, std::size_t{16 * 65536 + 5}}) {
        SCOPED_TRACE(size);
        std::string plain(size, 'q');
        std::vector<std::size_t> calls;
        ASSERT_TRUE(encrypt_from({id.recipient()}, trickle(plain, 4096), [&](std::string_view b) -> Status {
                        calls.push_back(b.size());
                        return {};
                    }).ok());
        // Length of the last chunk. For 65536 it is 65535 % 65536 + 1 = 65536, a full chunk and
        // not an empty one; for 16 * 65536 + 5 it is 5. Size 0 stands apart because size - 1 would
        // wrap around.
        const std::size_t last_plain = size == 0 ? 0 : (size - 1) % 65536 + 1;
        EXPECT_EQ(calls.back(), last_plain + 16);

        // Refuse the first, a middle and the last call in turn.
        struct Case {
            std::size_t refused;
            EncryptStep step;
        };
        // The first sink call belongs to opening and the last to finishing. A call in between
        // exists only when there are more than two, so the Write case is added only then.
        std::vector<Case> cases = {{0, EncryptStep::Open}, {calls.size() - 1, EncryptStep::Finish}};
        if (calls.size() > 2) cases.push_back({1, EncryptStep::Write});
        for (const auto& c : cases) {
            std::size_t n = 0;
            // Starts as Write, so Open and Finish can be seen only if encrypt_from sets them.
            auto step = EncryptStep::Write;
            auto s = encrypt_from(
                {id.recipient()}, trickle(plain, 4096),
                [&](std::string_view) -> Status { return n++ == c.refused ? Status(Error("vol")) : Status{}; }, &step);
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error().full(), "vol");
            EXPECT_EQ(step, c.step) << "call " << c.refused;
        }
    }
    auto step = EncryptStep::Write;
    EXPECT_FALSE(encrypt_from(
                     {}, trickle("x", 1), [](std::string_view) -> Status { return {}; }, &step)
                     .ok());
    EXPECT_EQ(step, EncryptStep::Open);  // making the header is part of opening
}

// Damage anywhere decides the failure by the earliest damaged chunk, whatever
// batch the threads finished first; the streamed form never hands on the
// batch that holds the damaged last chunk.
TEST(AgeStream, TheEarliestDamagedChunkNamesTheFailure) {
    auto id = X25519Identity::generate();
    constexpr std::size_t kChunks = 3 * 16 + 5;  // four batches, the last one short
    std::string plain(kChunks * 65536 - 100, 'p');
    auto file = encrypt(plain, {id.recipient()}).value();
    // Subtracting the plaintext and one tag per chunk leaves the header and nonce, which is the
    // offset of the first chunk.
    const std::size_t payload = file.size() - (plain.size() + 16 * kChunks);
    // Points at byte 10 inside sealed chunk k, with 65552 bytes per chunk. Chunk 3 is hit at
    // payload + 196666.
    auto chunk_at = [&](std::size_t k) { return payload + k * (65536 + 16) + 10; };
    // This text is expected only when the last chunk is the first damaged one; damage in an
    // earlier chunk gives the other text, even if the last chunk is damaged too.
    const std::string last = "het laatste blok is beschadigd of het bestand is afgebroken";
    const std::string other = "een blok is beschadigd, of er staat data na het laatste blok";
    struct Case {
        const char* name;
        std::vector<std::size_t> damaged;
        std::string text;
    };
    const Case cases[] = {
        {"het laatste blok", {kChunks - 1}, last},
        {"het laatste en een in de eerste batch", {kChunks - 1, 3}, other},
        {"twee batches in het midden", {40, 20}, other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = file;
        // Flipping the lowest bit changes the byte whatever its value was.
        for (auto k : c.damaged) bad[chunk_at(k)] ^= 1;
        auto whole = decrypt(bad, id);
        ASSERT_FALSE(whole.ok());
        EXPECT_TRUE(whole.error().is<PayloadError>());
        EXPECT_EQ(whole.error().full(), c.text);

        auto dec = Decryptor::open(string_source(bad));
        ASSERT_TRUE(dec.ok());
        ASSERT_TRUE((*dec)->unlock(id).ok());
        std::size_t handed = 0;
        auto s = (*dec)->read_into([&](std::string_view b) -> Status {
            handed += b.size();
            return {};
        });
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().full(), c.text);
        std::size_t first_bad = *std::min_element(c.damaged.begin(), c.damaged.end());
        // Whole batches before the damage may have been handed on, and nothing from the damaged
        // one. The integer division rounds down to a batch border: chunk 52 allows 48 chunks,
        // chunk 20 allows 16, and chunk 3 allows no bytes.
        EXPECT_LE(handed, first_bad / 16 * 16 * 65536);
    }
}

TEST(AgeHeader, OtherIdentityChangedMacAndPassphraseAreToldApart) {
    auto id = X25519Identity::generate();
    auto other = X25519Identity::generate();
    auto file = encrypt("geheim", {id.recipient()}).value();

    auto wrong = decrypt(file, other);
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(wrong.error().is<NoMatch>());

    // Both recipients can read a file made for two.
    auto both = encrypt("samen", {other.recipient(), id.recipient()}).value();
    EXPECT_EQ(decrypt(both, id).value(), "samen");
    EXPECT_EQ(decrypt(both, other).value(), "samen");

    // Adding an unknown stanza changes the header under the MAC.
    auto at = file.find("\n---");
    // Inserts the stanza between the newline and the "---" line, with an empty body. The real
    // recipient stanza is untouched, so the file key is still found and the failure is the MAC and
    // not NoMatch.
    std::string grease = file.substr(0, at + 1) + "-> grease x\n\n" + file.substr(at + 1);
    auto mac = decrypt(grease, id);
    ASSERT_FALSE(mac.ok());
    EXPECT_TRUE(mac.error().is<MacError>());

    // Filler values are enough here, because opening only parses the header; the MAC is checked
    // later, when unlocking.
    std::string scrypt =
        "age-encryption.org/v1\n-> scrypt c2FsdHNhbHRzYWx0c2FsdA 18\n"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n--- AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
    auto dec = Decryptor::open(string_source(scrypt));
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE((*dec)->is_passphrase());
    // A source that ends at once holds no header, so opening must fail.
    EXPECT_FALSE(Decryptor::open([](char*, std::size_t) -> Result<std::size_t> { return 0; }).ok());
}

}  // namespace
}  // namespace morquel::age
