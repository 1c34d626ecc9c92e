// Vault encryption against the age command-line tool on the same file: a
// three-hour 16 kHz mono track (about 345 MB) encrypted and decrypted by our
// code and by `age`, each in a process of its own so wall time and peak memory
// (maximum resident set) are its own, beside a flushed plain copy of the
// track (what the device alone costs a writer that flushes); then crash
// recovery of a three-hour recording with two tracks. BENCH_HOURS sets the
// length, BENCH_ROUNDS the rounds.
#include <fcntl.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
// Each run starts on a quiet device: what earlier runs (or the CLI, which
// never flushes) left to write back would otherwise slow whoever flushes next.
Run measure(const std::function<bool()>& child, const std::vector<std::string>& argv = {}) {
    ::sync();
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
        auto h = wav::canonical_header(0);
        int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0 || ::pwrite(fd, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) std::exit(1);
        ::close(fd);
    } else {
        (void)w->finish();
    }
}

void print(const char* what, const Run& r, double mb) {
    std::printf("%-34s %7.2f s  %8.1f MB/s  peak %7.1f MB  %s\n", what, r.seconds, mb / r.seconds,
                r.max_rss_kb / 1024.0, r.ok ? "ok" : "MISLUKT");
}

// The median of runs by time (the machine may be shared); ok only when all were.
Run median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    Run m = runs[runs.size() / 2];
    for (const auto& r : runs) m.ok = m.ok && r.ok;
    return m;
}

Run median_of(int rounds, const std::function<Run()>& once) {
    std::vector<Run> runs;
    for (int i = 0; i < rounds; ++i) runs.push_back(once());
    return median(std::move(runs));
}

}  // namespace

int main() {
    const double hours = std::getenv("BENCH_HOURS") ? std::atof(std::getenv("BENCH_HOURS")) : 3.0;
    const int rounds = std::getenv("BENCH_ROUNDS") ? std::atoi(std::getenv("BENCH_ROUNDS")) : 5;
    test::TempDir dir("morquel-vault-bench");
    auto plain = dir / "mic.wav";
    write_track(plain, hours, false);
    const double mb = static_cast<double>(fs::file_size(plain)) / 1e6;
    std::printf("track: %.2f h, %.1f MB; median of %d rounds, ours and age side by side\n", hours, mb, rounds);

    auto id = age::X25519Identity::generate();
    auto key_text = id.to_text();
    test::write_text(dir / "key", key_text + "\n");
    fakes::FakeKeychain keychain;
    keychain.items["vault-identity"] = key_text;
    auto remove = [&](const char* name) { fs::remove(dir / name); };

    // What a forked child holds before it does anything.
    auto idle = measure([] { return true; });

    // Ours as the app does it from a file: streamed, with the vault's device
    // flush (encryption) and the export's atomic, flushed placement (decryption).
    auto enc_file = [&](const char* out) {
        return measure([&] { return encrypt_file_into_vault(keychain, plain, dir / out).ok(); });
    };
    auto dec_file = [&](const char* in, const char* out) {
        return measure([&] {
            return write_file_atomic_with(dir / out, 0600,
                                          [&](int fd) {
                                              WriteBehind w(fd);
                                              return decrypt_vault_file_into(
                                                  keychain, dir / in, [&](std::string_view b) { return w.write(b); });
                                          })
                .ok();
        });
    };
    auto cli_enc_once = [&] {
        remove("cli.age");
        return measure({}, {"age", "-r", id.recipient().to_text(), "-o", (dir / "cli.age").string(), plain.string()});
    };
    auto cli_dec_once = [&] {
        remove("cli.out");
        return measure({}, {"age", "-d", "-i", (dir / "key").string(), "-o", (dir / "cli.out").string(),
                            (dir / "ours.age").string()});
    };
    // The device's own floor for a flushed file: the plain track copied and
    // flushed the way the vault writes, with no cipher at all.
    auto copy_once = [&] {
        remove("copy.out");
        return measure([&] {
            int in = ::open(plain.c_str(), O_RDONLY);
            bool ok = in >= 0 && write_file_atomic_with(dir / "copy.out", 0600, [&](int fd) -> Status {
                                     WriteBehind w(fd);
                                     std::string buf(1 << 20, '\0');
                                     auto read = age::fd_source(in);
                                     for (;;) {
                                         MQ_TRY(auto n, read(buf.data(), buf.size()));
                                         if (n == 0) return {};
                                         MQ_CHECK(w.write(std::string_view(buf.data(), n)));
                                     }
                                 }).ok();
            ::close(in);
            return ok;
        });
    };
    Run ours_enc, cli_enc, ours_dec, cli_dec, copy;
    {
        std::vector<Run> oe, ce, od, cd, cp;
        for (int i = 0; i < rounds; ++i) {
            remove("ours.age");
            oe.push_back(enc_file("ours.age"));
            ce.push_back(cli_enc_once());
            remove("ours.out");
            od.push_back(dec_file("ours.age", "ours.out"));
            cd.push_back(cli_dec_once());
            cp.push_back(copy_once());
        }
        ours_enc = median(oe), cli_enc = median(ce), ours_dec = median(od), cli_dec = median(cd), copy = median(cp);
    }
    auto ours_dec_cli = dec_file("cli.age", "ours2.out");

    // The byte-returning form that notes and other small callers use.
    auto ours_dec_bytes = median_of(rounds, [&] {
        remove("ours3.out");
        return measure([&] {
            auto bytes = decrypt_vault_file(keychain, dir / "ours.age");
            return bytes && write_file_atomic(dir / "ours3.out", *bytes).ok();
        });
    });
    // The format layer alone, without any device flush (the CLI flushes nothing).
    auto ours_enc_noflush = median_of(rounds, [&] {
        remove("ours_nf.age");
        return measure([&] {
            int in = ::open(plain.c_str(), O_RDONLY);
            int out = ::open((dir / "ours_nf.age").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            bool ok = age::encrypt_from({id.recipient()}, age::fd_source(in), age::fd_sink(out)).ok();
            ::close(in);
            ::close(out);
            return ok;
        });
    });
    auto ours_dec_noflush = median_of(rounds, [&] {
        remove("ours_nf.out");
        return measure([&] {
            int in = ::open((dir / "ours.age").c_str(), O_RDONLY);
            int out = ::open((dir / "ours_nf.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            auto dec = age::Decryptor::open(age::fd_source(in));
            bool ok = dec && (*dec)->unlock(id).ok() && (*dec)->read_into(age::fd_sink(out)).ok();
            ::close(in);
            ::close(out);
            return ok;
        });
    });

    auto above = [&](const Run& r) { return (r.max_rss_kb - idle.max_rss_kb) / 1024.0; };
    print("ours encrypt (file, streamed)", ours_enc, mb);
    print("age encrypt", cli_enc, mb);
    print("ours decrypt (file, streamed)", ours_dec, mb);
    print("age decrypt (ours)", cli_dec, mb);
    print("ours decrypt (age's file)", ours_dec_cli, mb);
    print("ours decrypt to bytes + write", ours_dec_bytes, mb);
    print("ours encrypt, no flush", ours_enc_noflush, mb);
    print("plain copy, flushed (device floor)", copy, mb);
    print("ours decrypt, no flush", ours_dec_noflush, mb);
    std::printf("idle child peak %.1f MB; streamed peak above idle: encrypt %.1f MB, decrypt %.1f MB\n",
                idle.max_rss_kb / 1024.0, above(ours_enc), above(ours_dec));
    std::printf("throughput ours/age: encrypt %.2f, decrypt %.2f (with the vault's device flush)\n",
                cli_enc.seconds / ours_enc.seconds, cli_dec.seconds / ours_dec.seconds);
    std::printf("throughput ours/age: encrypt %.2f, decrypt %.2f (without flush, as the CLI writes)\n",
                cli_enc.seconds / ours_enc_noflush.seconds, cli_dec.seconds / ours_dec_noflush.seconds);
    // Compared in a child, so this process never holds a whole track (a child
    // starts from the high-water mark of the process it was forked from).
    bool same = measure([&] {
                    auto original = read_file(plain).value();
                    for (auto f : {"ours.out", "cli.out", "ours2.out", "ours3.out", "ours_nf.out"})
                        if (read_file(dir / f).value() != original) return false;
                    return true;
                }).ok;
    std::printf("plaintexts equal: %s\n", same ? "yes" : "NO");
    for (auto f : {"copy.out", "ours.age", "ours.out", "cli.age", "cli.out", "ours2.out", "ours3.out", "ours_nf.age",
                   "ours_nf.out"})
        remove(f);

    // Crash recovery of a three-hour recording with two tracks.
    auto data = dir / "data";
    std::vector<Run> recs;
    auto idle_now = measure([] { return true; });
    std::printf("idle child peak before recovery %.1f MB\n", idle_now.max_rss_kb / 1024.0);
    for (int i = 0; i < rounds; ++i) {
        auto working = data / "recordings" / ("176578000000" + std::to_string(i));
        fs::create_directories(working);
        write_track(working / "mic.wav", hours, true);
        write_track(working / "system.wav", hours, true);
        recs.push_back(measure([&] {
            auto r = recover_crashed_recordings(data, keychain);
            return r && r->size() == 1;
        }));
        fs::remove_all(data / "vault");
    }
    auto rec = median(std::move(recs));
    print("recovery, two tracks", rec, 2 * mb);
    std::printf("recovery peak above idle: %.1f MB\n", above(rec));

    // The byte-returning decryption in this process, without a fork (the app
    // decrypts in its own long-running process); last, as it raises this
    // process's high-water mark.
    bool stored = encrypt_file_into_vault(keychain, plain, dir / "ours.age").ok();
    Run in_process = median_of(rounds, [&] {
        Run r;
        auto t0 = std::chrono::steady_clock::now();
        auto bytes = decrypt_vault_file(keychain, dir / "ours.age");
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.ok = stored && bytes.ok();
        return r;
    });
    std::printf("%-34s %7.2f s  %8.1f MB/s  (in this process, to memory) %s\n", "ours decrypt to bytes, in process",
                in_process.seconds, mb / in_process.seconds, in_process.ok ? "ok" : "MISLUKT");
    return same && ours_enc.ok && ours_dec.ok && cli_enc.ok && cli_dec.ok && rec.ok ? 0 : 1;
}
