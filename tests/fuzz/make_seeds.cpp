// Writes the generated part of every target's seed corpus into one folder per
// target: the age test vectors from tests/data (unpacked), WAV files and
// records as the app itself writes them. Hand-made seeds and the inputs of
// past findings live in tests/fuzz/seeds/ and go in beside these.
//
//   fuzz-seeds <out folder> <tests/data folder>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "lib/base/hex.hpp"
#include "lib/connection/client_config.hpp"
#include "notities/notitie_meta.hpp"
#include "support/age_reference.hpp"
#include "support/fuzz_input.hpp"
#include "sync/manifest.hpp"
#include "sync/recording_meta.hpp"

namespace fs = std::filesystem;
using namespace morquel;

namespace {

// The vectors' file key as their files write it: lowercase hex.
std::string vector_file_key_hex() {
    return hex_encode(
        std::string_view(reinterpret_cast<const char*>(fuzz::kVectorFileKey.data()), fuzz::kVectorFileKey.size()));
}
constexpr size_t kHeaderSeedLimit = 64 * 1024;
constexpr size_t kPayloadSeedLimit = 200 * 1024;

fs::path g_out;

void put(const std::string& target, const std::string& name, std::string_view bytes) {
    fs::create_directories(g_out / target);
    std::ofstream f(g_out / target / name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string inflate_zlib(const std::string& in) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    std::vector<char> buf(1 << 16);
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf.data(), buf.size() - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    return out;
}

// The community age vectors: "key: value" lines, a blank line, the file.
void age_seeds(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string text = fuzz::read_whole(e.path());
        const auto blank = text.find("\n\n");
        if (blank == std::string::npos) continue;
        std::multimap<std::string, std::string> fields;
        std::istringstream head(text.substr(0, blank));
        for (std::string line; std::getline(head, line);) {
            auto colon = line.find(": ");
            if (colon != std::string::npos) fields.emplace(line.substr(0, colon), line.substr(colon + 2));
        }
        std::string body = text.substr(blank + 2);
        if (auto c = fields.find("compressed"); c != fields.end() && c->second == "zlib") body = inflate_zlib(body);
        const std::string name = e.path().filename().string();
        if (fields.count("armored")) continue;
        if (body.size() <= kHeaderSeedLimit) put("age_header_fuzz", name, body);
        auto id = fields.find("identity");
        auto key = fields.find("file key");
        if (id == fields.end() || id->second != fuzz::kVectorIdentity || key == fields.end() ||
            key->second != vector_file_key_hex())
            continue;
        // The payload starts after the MAC line.
        auto mac = body.find("\n--- ");
        if (mac == std::string::npos) continue;
        auto end = body.find('\n', mac + 1);
        if (end == std::string::npos) continue;
        std::string payload = body.substr(end + 1);
        if (payload.size() <= kPayloadSeedLimit) put("age_payload_fuzz", name, std::string(1, '\0') + payload);
    }
    // Recipes (odd first byte): whole chunks, extra bytes, a fault, reads.
    const std::vector<std::vector<uint8_t>> recipes = {
        {1, 8, 0, 0, 0, 0, 0, 0, 1},        // empty plaintext
        {1, 1, 0x10, 0, 0, 0, 0, 0, 0, 1},  // one chunk and 16 bytes, read 8 at a time
        {1, 127, 0, 0, 0, 0, 0, 1},         // exactly one reader batch (128 chunks)
        {1, 127, 1, 0, 2, 0, 0, 1},         // a batch, one byte, an empty final chunk
        {1, 255, 5, 0, 6, 3, 0, 1},         // past two batches, cut short
        {1, 3, 0, 0, 1, 0, 0, 1},           // three chunks, none final
        {1, 2, 9, 9, 3, 0, 0, 1},           // an early final chunk
        {1, 2, 9, 9, 8, 7, 7, 0, 1, 2},     // one bit flipped, odd reads
    };
    for (size_t i = 0; i < recipes.size(); ++i)
        put("age_payload_fuzz", "recipe_" + std::to_string(i),
            std::string(reinterpret_cast<const char*>(recipes[i].data()), recipes[i].size()));
}

void wav_seeds() {
    std::vector<int16_t> samples(321);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 97);
    const std::string whole = wav::wav_bytes_16k(samples);
    put("wav_repair_fuzz", "whole", whole);
    put("wav_repair_fuzz", "empty", wav::wav_bytes_16k({}));
    std::string crashed = whole;  // sizes never written: what a crash leaves
    for (size_t i : {4, 5, 6, 7, 40, 41, 42, 43}) crashed[i] = 0;
    put("wav_repair_fuzz", "crashed", crashed);
    put("wav_repair_fuzz", "odd_tail", whole + "x");
    put("wav_repair_fuzz", "short", whole.substr(0, 43));
    put("wav_repair_fuzz", "zeroed", std::string(wav::kHeaderSize, '\0') + whole.substr(wav::kHeaderSize));
    // A float file with a chunk before "data", as other programs write them.
    std::string f = whole.substr(0, 36);
    f[20] = 3;
    f[34] = 32;
    f += std::string("LIST\x04\0\0\0abcd", 12) + "data" + std::string("\x08\0\0\0", 4) + std::string(8, '\1');
    put("wav_repair_fuzz", "float_list", f);
}

void record_seeds() {
    auto both = [](const std::string& target, const std::string& name, const std::string& text) {
        put(target, name, text);
        put("record_json_fuzz", target + "_" + name, text);
    };
    RecordingMeta meta;
    meta.ctype = "werkoverleg";
    meta.goal = "Afspraken over de planning";
    meta.participants = "Anouk, Bram";
    meta.consent = true;
    meta.title = "Overleg \"ëxtra\" \u2028";
    meta.capture_system = false;
    Manifest m;
    m.local_id = "20261216-0213-ab12";
    m.meta = meta;
    m.duration_sec = 61.25;
    m.started_at = "1797301980000";
    m.tracks = {{"mic", "mic.wav.age", true, false}, {"system", "system.wav.age", false, true}};
    m.conversation_id = 42;
    m.geblokkeerd = "Dorv gaf status 500 Internal Server Error";
    m.overgeslagen_sporen = {"system"};
    m.dorv_fingerprint = std::string(64, 'f');
    m.resample_cid = 42;
    both("manifest_fuzz", "full", manifest_to_text(m));
    Manifest bare;
    bare.local_id = "a";
    both("manifest_fuzz", "bare", manifest_to_text(bare));
    both("manifest_fuzz", "compact", to_compact(manifest_to_json(m)));

    both("opname_meta_fuzz", "full", to_compact(opname_meta_to_json({meta, "1797301980000"})));
    both("opname_meta_fuzz", "bare", to_compact(opname_meta_to_json({RecordingMeta{}, "0"})));

    NotitieMeta n;
    n.local_id = "20261216-0213-ab12";
    n.revisie = 7;
    n.bevestigd = 5;
    n.server_revisie = 5;
    n.conversation_id = -1;
    n.dorv_fingerprint = std::string(64, '0');
    n.updated_at = "2026-12-16T02:13:00Z";
    n.conflict = true;
    both("notes_meta_fuzz", "full", to_pretty(notitie_meta_to_json(n)));
    both("notes_meta_fuzz", "bare", to_pretty(notitie_meta_to_json(NotitieMeta{})));

    ClientConfig c{"https://dorv.local:8443", 3, "Laptop van Anouk", "https://relay.example/r/1"};
    both("client_config_fuzz", "full", to_pretty(client_config_to_json(c)));
    both("client_config_fuzz", "unpaired", to_pretty(client_config_to_json(ClientConfig{})));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "gebruik: fuzz-seeds <uitvoermap> <tests/data>\n");
        return 2;
    }
    g_out = argv[1];
    age_seeds(fs::path(argv[2]) / "age");
    wav_seeds();
    record_seeds();
    return 0;
}
