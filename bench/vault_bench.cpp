// Vault encryption against the age command-line tool on the same file: a
// three-hour 16 kHz mono track (about 345 MB) encrypted and decrypted by our
// code and by `age`, each in a process of its own so wall time and peak memory
// (maximum resident set) are its own; then crash recovery of a three-hour
// recording with two tracks. BENCH_HOURS sets the length.
#include <sodium.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "lib/age/age.hpp"
#include "lib/base/files.hpp"
#include "support/fake_keychain.hpp"
#include "support/temp_dir.hpp"
#include "sync/recovery.hpp"
#include "sync/vault.hpp"
#include "sync/vault_identity.hpp"

using namespace morquel;
namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds = 0;
    long max_rss_kb = 0;
    bool ok = false;
};

// Runs `child` in a forked process (or execs argv when given) and measures it.
Run measure(const std::function<bool()>& child, const std::vector<std::string>& argv = {}) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!argv.empty()) {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::_exit(child() ? 0 : 1);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.max_rss_kb = ru.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

void write_track(const fs::path& path, double hours, bool crashed) {
    auto w = wav::FileWriter::create(path);
    if (!w) std::exit(1);
    std::vector<int16_t> second(16000);
    for (std::size_t s = 0; s < static_cast<std::size_t>(hours * 3600); ++s) {
        for (std::size_t i = 0; i < second.size(); ++i)
            second[i] = static_cast<int16_t>(((i + s) * 7919) % 30000 - 15000);
        (void)w->append(second);
    }
    if (crashed) {
        (void)w->update_header();
        w->close();
        // The sizes as a crash leaves them: the header of the first update.
        auto bytes = read_file(path).value();
        auto h = wav::canonical_header(0);
        bytes.replace(0, h.size(), reinterpret_cast<const char*>(h.data()), h.size());
        (void)write_file_atomic(path, bytes);
    } else {
        (void)w->finish();
    }
}

void print(const char* what, const Run& r, double mb) {
    std::printf("%-28s %7.2f s  %8.1f MB/s  peak %7.1f MB  %s\n", what, r.seconds, mb / r.seconds,
                r.max_rss_kb / 1024.0, r.ok ? "ok" : "MISLUKT");
}

}  // namespace

int main() {
    const double hours = std::getenv("BENCH_HOURS") ? std::atof(std::getenv("BENCH_HOURS")) : 3.0;
    test::TempDir dir("morquel-vault-bench");
    auto plain = dir / "mic.wav";
    write_track(plain, hours, false);
    const double mb = static_cast<double>(fs::file_size(plain)) / 1e6;
    std::printf("track: %.2f h, %.1f MB\n", hours, mb);

    auto id = age::X25519Identity::generate();
    auto key_text = id.to_text();
    test::write_text(dir / "key", key_text + "\n");
    fakes::FakeKeychain keychain;
    keychain.items["vault-identity"] = key_text;

    auto ours_enc = measure([&] {
        auto bytes = read_file(plain);
        return bytes && encrypt_into_vault(keychain, *bytes, dir / "ours.age").ok();
    });
    auto ours_dec = measure([&] {
        auto bytes = decrypt_vault_file(keychain, dir / "ours.age");
        return bytes && write_file_atomic(dir / "ours.out", *bytes).ok();
    });
    // The format layer alone, writing the file without the device flush that the
    // vault adds for crash safety (the CLI does not flush either).
    auto ours_enc_noflush = measure([&] {
        auto bytes = read_file(plain);
        if (!bytes) return false;
        int fd = ::open((dir / "ours_nf.age").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        auto enc = age::Encryptor::open({id.recipient()}, age::fd_sink(fd));
        bool ok = enc && (*enc)->write(*bytes).ok() && (*enc)->finish().ok();
        ::close(fd);
        return ok;
    });
    auto ours_dec_noflush = measure([&] {
        auto bytes = decrypt_vault_file(keychain, dir / "ours.age");
        if (!bytes) return false;
        int fd = ::open((dir / "ours_nf.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        bool ok = age::fd_sink(fd)(*bytes).ok();
        ::close(fd);
        return ok;
    });
    // The same decryption in this process, without a fork (the app decrypts in
    // its own long-running process).
    Run in_process;
    {
        auto t0 = std::chrono::steady_clock::now();
        auto bytes = decrypt_vault_file(keychain, dir / "ours.age");
        in_process.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        in_process.ok = bytes.ok();
    }
    auto cli_enc = measure({}, {"age", "-r", id.recipient().to_text(), "-o", (dir / "cli.age").string(), plain.string()});
    auto cli_dec = measure({}, {"age", "-d", "-i", (dir / "key").string(), "-o", (dir / "cli.out").string(),
                                (dir / "ours.age").string()});
    auto ours_dec_cli = measure([&] {
        auto bytes = decrypt_vault_file(keychain, dir / "cli.age");
        return bytes && write_file_atomic(dir / "ours2.out", *bytes).ok();
    });

    print("ours encrypt", ours_enc, mb);
    print("age encrypt", cli_enc, mb);
    print("ours decrypt (ours)", ours_dec, mb);
    print("age decrypt (ours)", cli_dec, mb);
    print("ours decrypt (age's)", ours_dec_cli, mb);
    print("ours encrypt, no flush", ours_enc_noflush, mb);
    std::printf("%-28s %7.2f s  %8.1f MB/s  (in this process, to memory)\n", "ours decrypt, in process",
                in_process.seconds, mb / in_process.seconds);
    print("ours decrypt, no flush", ours_dec_noflush, mb);
    std::printf("throughput ours/age: encrypt %.2f, decrypt %.2f (with the vault's device flush)\n",
                cli_enc.seconds / ours_enc.seconds, cli_dec.seconds / ours_dec.seconds);
    std::printf("throughput ours/age: encrypt %.2f, decrypt %.2f (without flush, as the CLI writes)\n",
                cli_enc.seconds / ours_enc_noflush.seconds, cli_dec.seconds / ours_dec_noflush.seconds);
    bool same = read_file(dir / "ours.out").value() == read_file(plain).value() &&
                read_file(dir / "cli.out").value() == read_file(plain).value() &&
                read_file(dir / "ours2.out").value() == read_file(plain).value();
    std::printf("plaintexts equal: %s\n", same ? "yes" : "NO");
    for (auto f : {"ours.age", "ours.out", "cli.age", "cli.out", "ours2.out", "ours_nf.age", "ours_nf.out"}) fs::remove(dir / f);

    // Crash recovery of a three-hour recording with two tracks.
    auto data = dir / "data";
    auto working = data / "recordings" / "1765780000000";
    fs::create_directories(working);
    write_track(working / "mic.wav", hours, true);
    write_track(working / "system.wav", hours, true);
    auto rec = measure([&] {
        auto r = recover_interrupted_recordings(data, keychain);
        return r && r->size() == 1;
    });
    print("recovery, two tracks", rec, 2 * mb);
    return same && ours_enc.ok && ours_dec.ok && cli_enc.ok && cli_dec.ok && rec.ok ? 0 : 1;
}
