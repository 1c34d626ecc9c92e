// Upload benchmark against the stand-in Dorv (run by bench/sync.sh):
//   throughput of one 3-hour track (345.6 MB, 42 pieces) sent by a sync pass
//   over loopback TLS, beside curl sending the same pieces to the same
//   stand-in over one kept connection (the reference), with their ratio;
//   peak memory (VmHWM) of the process that runs the pass, beside the track's size;
//   bytes sent again after the pass was killed while piece 20 was on its way.
// Each pass runs in a process of its own ("--pass"), so its memory and its
// death are its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/json.hpp"
#include "lib/connection/client_config.hpp"
#include "support/fake_keychain.hpp"
#include "support/stand_in_dorv.hpp"
#include "sync/chunks.hpp"
#include "sync/manifest.hpp"
#include "sync/sync_pass.hpp"
#include "sync/vault.hpp"
#include "sync/vault_identity.hpp"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using morquel::Json;

namespace {

// Three hours is 10,800 seconds.
constexpr std::size_t kSeconds = 3 * 3600;
// A 44-byte WAV header, then 32,000 bytes a second (16,000 samples of 2 bytes): 345,600,044 bytes
// in all.
constexpr std::size_t kTrackBytes = 44 + kSeconds * 32000;
// Pieces count from 0, so 20 pieces (0 to 19) come before this one.
constexpr int kKillAt = 20;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// The kernel's high-water mark for this process since it started, in KiB, or -1 when the line is
// missing.
long vm_hwm_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Builds the track in memory: a canonical PCM header, then noise from a fixed seed, so that every
// run sends the same bytes. The header numbers are copied in the machine's own byte order, which
// has to be little-endian for a valid WAV.
std::string wav_track() {
    std::string out(44, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&out[at], &v, 4); };
    std::memcpy(&out[0], "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes, the tag and the size field itself.
    put32(4, static_cast<std::uint32_t>(kTrackBytes - 8));
    std::memcpy(&out[8], "WAVEfmt ", 8);
    put32(16, 16);
    // Format 1 is PCM, followed by one channel.
    std::uint16_t fmt[] = {1, 1};
    std::memcpy(&out[20], fmt, 4);
    put32(24, 16000);
    put32(28, 32000);
    // Two bytes for each sample frame, 16 bits for each sample.
    std::uint16_t align[] = {2, 16};
    std::memcpy(&out[32], align, 4);
    std::memcpy(&out[36], "data", 4);
    put32(40, static_cast<std::uint32_t>(kSeconds * 32000));
    out.resize(kTrackBytes);
    std::uint32_t x = 12345;
    for (std::size_t i = 44; i < kTrackBytes; ++i) {
        // The unsigned product wraps at 32 bits by design. The top byte is used because the low
        // bits of such a generator repeat after a short cycle.
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

// The keychain of the benchmark's device, kept in a file so each pass process sees it.
void save_keychain(const morquel::fakes::FakeKeychain& k, const fs::path& file) {
    Json j = Json::object();
    for (const auto& [name, value] : k.items) j[name] = value;
    spit(file, j.dump());
}
void load_keychain(morquel::fakes::FakeKeychain& k, const fs::path& file) {
    auto j = Json::parse(slurp(file));
    for (const auto& item : j.items()) k.items[item.key()] = item.value().get<std::string>();
}

// The "--pass" side of run_pass. Standard output carries exactly three values (seconds, peak KiB,
// recordings uploaded) in the order run_pass scans them; errors go to standard error so they
// cannot mix with these. Loading the keychain stays outside the measured time.
int pass_main(const fs::path& data) {
    morquel::fakes::FakeKeychain keychain;
    load_keychain(keychain, data / "bench-keychain.json");
    morquel::SyncEnv env;
    // The environment holds a plain pointer, so the keychain must outlive the round.
    env.keychain = &keychain;
    auto t0 = Clock::now();
    auto r = morquel::run_sync_round(data, env);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r) {
        std::cerr << r.error().full() << "\n";
        return 1;
    }
    // The peak is read after the round, so it covers all of it.
    std::cout << secs << " " << vm_hwm_kib() << " " << r->uploaded << std::endl;
    return 0;
}

struct PassResult {
    double seconds = 0;
    long hwm_kib = 0;
    bool ok = false;
};

// Starts this same program again through the shell and reads its one line of results.
PassResult run_pass(const std::string& self, const fs::path& data) {
    std::string cmd = "'" + self + "' --pass '" + data.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    PassResult out;
    if (!p) return out;
    unsigned long uploaded = 0;
    // A failed pass prints no numbers, so the scan falls short of 3 and ok stays false. The upload
    // count must be 1 because prepare puts one recording in the vault.
    out.ok = std::fscanf(p, "%lf %ld %lu", &out.seconds, &out.hwm_kib, &uploaded) == 3 && uploaded == 1;
    ::pclose(p);
    return out;
}

// Builds a fresh data folder holding one recording that waits for upload. The steps depend on each
// other: the identity is there before the track is encrypted, and the keychain goes to disk last,
// so that the pass process loads the token and the same identity.
void prepare(morquel::test::StandInDorv& dorv, const fs::path& data, const std::string& track) {
    fs::remove_all(data);
    fs::create_directories(data / "vault" / "1700000000000");
    morquel::fakes::FakeKeychain keychain;
    keychain.items["device-token"] = dorv.token();
    // Each call has a new, empty keychain, so an identity remembered from an earlier round would
    // not belong to it.
    morquel::forget_cached_vault_identity_for_tests();
    (void)morquel::get_vault_identity(keychain, true);
    spit(data / "ca-cert.pem", dorv.ca_pem());
    morquel::ClientConfig c;
    c.base_url = dorv.lan_url();
    (void)morquel::save_client_config(c, data);
    morquel::Manifest m;
    // The id is also the name of the folder under vault, so the two must stay equal.
    m.local_id = "1700000000000";
    m.started_at = m.local_id;
    m.duration_sec = kSeconds;
    m.tracks = {{"mic", "mic.wav.age", false, false}};
    auto folder = data / "vault" / m.local_id;
    if (auto s = morquel::encrypt_into_vault(keychain, track, folder / "mic.wav.age"); !s) {
        std::cerr << s.error().full() << "\n";
        std::exit(1);
    }
    (void)morquel::write_manifest(folder, m);
    save_keychain(keychain, data / "bench-keychain.json");
}

// curl sends the same pieces, each with its checksum, over one connection.
double curl_reference(morquel::test::StandInDorv& dorv, const fs::path& work, const std::string& track) {
    // The recording is created before the clock starts; curl's time covers the pieces.
    auto created = dorv.request("lan", "POST", "/api/v1/recordings",
                                {{"Authorization", "Bearer " + dorv.token()}, {"Content-Type", "application/json"}},
                                R"({"ctype":"vrij","title":null,"goal":null,"participants":null,"consent":true})");
    auto cid = std::to_string(Json::parse(created.body)["conversation_id"].get<long>());
    auto pieces = morquel::split_into_chunks(track);
    // One command line holds all pieces, so that a single curl process can keep its connection
    // open between them.
    std::string cmd = "curl -sS -o /dev/null --cacert '" + dorv.ca_path().string() + "'";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto file = work / ("piece-" + std::to_string(i));
        spit(file, std::string(pieces[i]));
        // --next clears the options that belong to one transfer, so the certificate and the output
        // target are given again for every further piece.
        if (i) cmd += " --next --cacert '" + dorv.ca_path().string() + "' -o /dev/null";
        // The empty "Expect:" header stops curl from asking for a 100-continue before a large
        // body, which could add a wait to each piece. --data-binary sends the file unchanged, line
        // breaks included.
        cmd += " -X PUT -H 'Authorization: Bearer " + dorv.token() +
               "' -H 'X-Chunk-SHA256: " + morquel::hash_chunk_sha256(pieces[i]) + "' -H 'Expect:' --data-binary @'" +
               file.string() + "' '" + dorv.lan_url() + "/api/v1/recordings/" + cid + "/tracks/mic/chunks/" +
               std::to_string(i) + "'";
    }
    // The piece files are written before and removed after this stretch, so it times the shell and
    // curl alone.
    auto t0 = Clock::now();
    int rc = std::system(cmd.c_str());
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    for (std::size_t i = 0; i < pieces.size(); ++i) fs::remove(work / ("piece-" + std::to_string(i)));
    if (rc != 0) std::cerr << "curl faalde (" << rc << ")\n";
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--pass") return pass_main(argv[2]);
    // Resolved to the real path here, because inside the shell that popen starts, /proc/self/exe
    // would name the shell.
    const std::string self = fs::canonical("/proc/self/exe");
    auto dorv = morquel::test::StandInDorv::start();
    char tmpl[] = "/tmp/morquel-sync-bench.XXXXXX";
    // mkdtemp fills in the X's of the template. The pieces for curl lie beside the data folder,
    // not in it, and the removal at the end clears both.
    fs::path work = ::mkdtemp(tmpl);
    const auto data = work / "data";
    const std::string track = wav_track();
    const double mb = track.size() / 1e6;

    // Throughput and memory: three rounds each side, the best of each.
    double best_pass = 1e9, best_curl = 1e9;
    long hwm = 0;
    for (int round = 0; round < 3; ++round) {
        dorv->reset();
        prepare(*dorv, data, track);
        auto r = run_pass(self, data);
        if (!r.ok) {
            std::cerr << "sync-pass faalde\n";
            return 1;
        }
        // The fastest time counts, as other work on the machine can only slow a round; for memory
        // the highest peak of the three counts.
        best_pass = std::min(best_pass, r.seconds);
        hwm = std::max(hwm, r.hwm_kib);
        dorv->reset();
        best_curl = std::min(best_curl, curl_reference(*dorv, work, track));
    }

    // A pass killed while piece 20 is on its way, then the next pass.
    dorv->reset();
    // Needed again because the passes above have already handled the earlier recording.
    prepare(*dorv, data, track);
    dorv->add_fault({{"pathPattern", "/api/v1/recordings/:c/tracks/mic/chunks/" + std::to_string(kKillAt)},
                     {"method", "PUT"},
                     {"responses", Json::array({{{"hang", true}}})}});
    // Fork and exec instead of run_pass: popen would put a shell in between, and the kill must hit
    // the pass itself.
    pid_t child = ::fork();
    if (child == 0) {
        ::execl(self.c_str(), self.c_str(), "--pass", data.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (;;) {
        bool hung = false;
        for (const auto& e : dorv->log())
            hung =
                hung || (e.contains("fault") && e["path"].get<std::string>().find("/chunks/20") != std::string::npos);
        if (hung) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Adds up the bodies received so far and remembers the last sequence number, so that the count
    // after the second pass can start from there.
    long before = 0, seq = 0;
    for (const auto& e : dorv->log()) {
        if (e["method"] == "PUT" && !e["bodySize"].is_null()) before += e["bodySize"].get<long>();
        seq = e["seq"].get<long>();
    }
    // No prepare here: the second pass must find the folder just as the killed one left it.
    auto resumed = run_pass(self, data);
    long again = 0, pieces_again = 0;
    for (const auto& e : dorv->log(seq))
        if (e["method"] == "PUT") {
            again += e["bodySize"].get<long>();
            ++pieces_again;
        }
    // What is left after 20 full pieces: 345,600,044 - 20 * 8,388,608 = 177,827,884 bytes, printed
    // as 177.8 MB.
    const long needed = static_cast<long>(track.size()) - kKillAt * 8388608L;

    std::printf("Track: %.1f MB (%zu pieces of 8 MiB), loopback TLS to the stand-in Dorv\n", mb,
                morquel::split_into_chunks(track).size());
    std::printf("%-44s %10s %10s %8s\n", "", "sync pass", "curl", "ratio");
    // This ratio is of times, so below 1 means the pass beat curl. In the throughput row below it
    // is the other way round.
    std::printf("%-44s %8.1f s %8.1f s %8.2f\n", "upload time (best of 3)", best_pass, best_curl,
                best_pass / best_curl);
    std::printf("%-44s %6.0f MB/s %6.0f MB/s %8.2f\n", "throughput", mb / best_pass, mb / best_curl,
                (mb / best_pass) / (mb / best_curl));
    // The peak is in KiB: 65,536 prints as 64 MB, and as bytes (67,108,864) it is 0.19 of the
    // track.
    std::printf("%-44s %8.0f MB %10s %8.2f x track\n", "peak RSS of the pass process", hwm / 1024.0, "",
                (hwm * 1024.0) / track.size());
    std::printf("Killed while piece %d was on its way: %.1f MB had been confirmed before the kill\n", kKillAt,
                before / 1e6);
    std::printf("%-44s %8.1f MB (%ld pieces) %s\n", "re-sent by the next pass", again / 1e6, pieces_again,
                resumed.ok ? "" : "(pass failed)");
    // The last index is one less than the number of pieces: 42 pieces give 20..41.
    std::printf("%-44s %8.1f MB (pieces %d..%zu)\n", "minimum to send (not confirmed)", needed / 1e6, kKillAt,
                morquel::split_into_chunks(track).size() - 1);
    // At 1.00 the next pass sent just what was still missing; anything above that is data sent
    // twice.
    std::printf("%-44s %8.2f\n", "re-sent / minimum", static_cast<double>(again) / needed);
    fs::remove_all(work);
    return 0;
}
