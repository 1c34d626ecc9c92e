// The age payload behind a header that unlocks with a fixed identity, held
// against an independent reading of the format: the app's reader gives
// plaintext exactly when every chunk, the last one included, authenticates,
// and then the same plaintext.
//
// The input's first byte picks the form of the rest:
//   even: the payload itself (nonce and sealed chunks), as it stands;
//   odd:  a recipe: a plaintext length in whole chunks and bytes, one way to
//         break the sealing (or none) and the reads' sizes, so that payloads
//         of hundreds of chunks (past the reader's batch) are tried too.
#include <algorithm>
#include <cstring>

#include "lib/age/age.hpp"
#include "support/age_reference.hpp"
#include "support/fuzz_input.hpp"

using namespace morquel;

namespace {

// The payload seeds come from the test vectors, sealed under their file key.
const fuzz::RefFileKey& kFileKey = fuzz::kVectorFileKey;
const std::string kNonce = "0123456789abcdef";

struct Fixture {
    age::X25519Identity identity = age::X25519Identity::generate();
    std::string header;
    Fixture() {
        age::FileKey fk;
        std::copy(kFileKey.begin(), kFileKey.end(), fk.begin());
        header = fuzz::reference_header(kFileKey, {identity.recipient().wrap(fk)});
    }
};
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint32_t u16() { return static_cast<uint32_t>(byte()) | static_cast<uint32_t>(byte()) << 8; }
};

// A payload built by the reference sealer from a recipe, with at most one fault.
std::string payload_from_recipe(Reader& r) {
    // Mostly a few chunks; now and then enough to reach past the reader's
    // batches of 128 chunks (those payloads are 8 to 16 MiB: kept rare).
    const uint8_t shape = r.byte();
    const size_t whole = shape % 64 == 63 ? 127 + (shape / 64) % 2 + (shape / 128) * 128 : shape % 8;
    const size_t extra = r.u16() % (fuzz::kRefChunk + 1);
    const size_t len = whole * fuzz::kRefChunk + extra;
    std::string plain(len, '\0');
    for (size_t i = 0; i < len; i += 4093) plain[i] = static_cast<char>(i / 4093);
    std::vector<fuzz::RefChunk> chunks;
    for (size_t at = 0; at < len || chunks.empty(); at += fuzz::kRefChunk)
        chunks.push_back({plain.substr(at, fuzz::kRefChunk), chunks.size(), false});
    chunks.back().last = true;
    const uint8_t fault = r.byte() % 9;
    const size_t pick = r.u16();
    switch (fault) {
        case 1: chunks.back().last = false; break;  // no final chunk
        case 2:                                     // an empty final chunk after the real one
            chunks.back().last = false;
            chunks.push_back({"", chunks.size(), true});
            break;
        case 3: chunks[pick % chunks.size()].last = true; break;  // a final chunk too early
        case 4:
            if (chunks.size() > 1) std::swap(chunks[pick % chunks.size()].plain, chunks[0].plain);
            break;
        case 5: chunks[pick % chunks.size()].counter += 1; break;
        default: break;
    }
    std::string payload = fuzz::reference_seal(kFileKey, kNonce, chunks);
    switch (fault) {
        case 6: payload.resize(payload.size() - std::min<size_t>(payload.size(), 1 + pick % 64)); break;
        case 7: payload.append(1 + pick % 32, 'x'); break;
        case 8: payload[16 + pick % (payload.size() - 16)] ^= static_cast<char>(1 << (pick % 8)); break;
        default: break;
    }
    return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Reader r{data + 1, size - 1};
    std::string payload;
    size_t read_size = 0;  // 0: whole reads
    if (data[0] % 2 == 0) {
        payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        payload = payload_from_recipe(r);
        read_size = r.byte() % 2 ? 0 : 1 + r.u16() * 7;
    }
    const std::string file = fixture().header + payload;

    age::Source src = age::string_source(file);
    if (read_size) {
        src = [inner = std::move(src), read_size](char* buf, size_t len) {
            return inner(buf, std::min(len, read_size));
        };
    }
    auto want = fuzz::reference_open_payload(kFileKey, payload);
    auto dec = age::Decryptor::open(std::move(src));
    MQ_FUZZ_CHECK(dec.ok());
    auto unlocked = (*dec)->unlock(fixture().identity);
    if (!unlocked) {
        // Only a nonce that is missing or short stops the unlock here.
        MQ_FUZZ_CHECK(payload.size() < 16);
        MQ_FUZZ_CHECK(!want);
        return 0;
    }
    auto got = (*dec)->read_all(file.size());
    MQ_FUZZ_CHECK(got.ok() == want.has_value());
    if (got)
        MQ_FUZZ_CHECK(*got == *want);
    else
        MQ_FUZZ_CHECK(got.error().is<age::PayloadError>());
    return 0;
}
