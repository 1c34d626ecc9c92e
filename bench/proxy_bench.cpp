// Loopback proxy benchmark against the stand-in Dorv (run by bench/proxy.sh).
// Every figure is measured twice in the same run, straight to the stand-in and
// through the proxy, in alternating rounds (so a change in the machine's load
// touches both sides alike), and printed with their ratio:
//   added latency of small GETs (median, 99th percentile) at 1 and 16 connections,
//   and of a GET on a connection of its own (a new TLS connection to the Dorv),
//   time to the first event of an event stream (median, 99th percentile),
//   throughput of 32 MiB uploads and of a large streamed download,
//   peak memory of the process holding the proxy during 8 concurrent 32 MiB uploads,
//   the CPU time of that process per small GET and per MiB moved, which the
//   machine's load barely moves (a busy machine stretches times, not work),
//   and the page's small GETs (on its kept connection and on one of their own)
//   while another program keeps 300 silent sockets reconnecting, beside the
//   same GETs in quiet rounds of the same run.
// Given a second address (proxy.sh starts socat there: a bare TLS relay in C,
// one process per connection), the small GETs also go through that relay in
// the same rounds: what any relay adds on this machine (a loopback round trip
// and the relay's wake-ups), set beside what the proxy adds.
// The proxy runs in a child process of its own ("--host"), so its memory is
// not mixed with the clients'.
#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/json.hpp"
#include "proxy/proxy_server.hpp"
#include "support/hostile_sockets.hpp"

using Clock = std::chrono::steady_clock;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

long vm_hwm_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int host_main(const std::string& lan, const std::string& ca_path, const std::string& token) {
    morquel::proxy::ProxyConfig cfg;
    cfg.routes = {{"LAN", lan}};
    cfg.ca_pem = slurp(ca_path);
    cfg.token = {token, std::nullopt};
    auto p = morquel::proxy::start_proxy_server(std::move(cfg));
    if (!p) {
        std::cerr << p.error().full() << "\n";
        return 1;
    }
    std::cout << "base http://" << (*p)->address() << "/p/" << (*p)->token() << std::endl;
    std::string cmd;
    while (std::getline(std::cin, cmd))
        if (cmd == "hwm") std::cout << "hwm " << vm_hwm_kib() << std::endl;
    return 0;
}

// CPU time (ns) that all threads of process `pid` have run so far.
long long cpu_ns(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(dir + "/" + e->d_name + "/schedstat");
            long long ns = 0;
            if (in >> ns) total += ns;
        }
        closedir(d);
    }
    return total;
}

size_t sink(char*, size_t size, size_t n, void* counter) {
    *static_cast<std::size_t*>(counter) += size * n;
    return size * n;
}

struct Target {
    std::string base;
    std::string ca;  // empty for the proxy (plain http)
};

// One easy handle per thread, reused, so both sides keep their connection.
struct Client {
    CURL* c = curl_easy_init();
    std::size_t received = 0;
    explicit Client(const Target& t) {
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
        if (!t.ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, t.ca.c_str());
    }
    ~Client() { curl_easy_cleanup(c); }
    long get(const std::string& url) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        if (curl_easy_perform(c) != CURLE_OK) return 0;
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    long put(const std::string& url, const std::string& body) {
        curl_slist* h = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        CURLcode rc = curl_easy_perform(c);
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(h);
        if (rc != CURLE_OK) return 0;
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
};

double pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Latencies (ms) of `per_thread` small GETs on each of `threads` connections.
std::vector<double> latencies(const Target& t, int threads, int per_thread) {
    std::vector<std::vector<double>> all(threads);
    std::vector<std::thread> ts;
    std::atomic<int> failures{0};
    for (int i = 0; i < threads; ++i)
        ts.emplace_back([&, i] {
            Client c(t);
            c.get(t.base + "/health");  // warm: connection made
            for (int k = 0; k < per_thread; ++k) {
                auto t0 = Clock::now();
                if (c.get(t.base + "/health") != 200) ++failures;
                all[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        });
    for (auto& x : ts) x.join();
    if (failures) std::cerr << "  (" << failures << " mislukte verzoeken)\n";
    std::vector<double> out;
    for (auto& v : all) out.insert(out.end(), v.begin(), v.end());
    return out;
}

struct Seen {
    Clock::time_point start;
    double ms = -1;
};

// Notes when the first piece arrived and ends the transfer: one piece is all
// that is waited for.
size_t first_piece(char*, size_t, size_t, void* ud) {
    auto* s = static_cast<Seen*>(ud);
    s->ms = std::chrono::duration<double, std::milli>(Clock::now() - s->start).count();
    return 0;
}

// Milliseconds from asking for an event stream to its first event, `n` times.
std::vector<double> first_event_ms(const Target& t, int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        Client c(t);
        curl_slist* h = curl_slist_append(nullptr, "Accept: text/event-stream");
        curl_easy_setopt(c.c, CURLOPT_HTTPHEADER, h);
        Seen seen{Clock::now()};
        curl_easy_setopt(c.c, CURLOPT_WRITEDATA, &seen);
        curl_easy_setopt(c.c, CURLOPT_WRITEFUNCTION, first_piece);
        curl_easy_setopt(c.c, CURLOPT_URL, (t.base + "/api/v1/test/events?everyMs=3600000").c_str());
        curl_easy_perform(c.c);
        curl_easy_setopt(c.c, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(h);
        if (seen.ms >= 0) out.push_back(seen.ms);
    }
    return out;
}

double ms_per_mib(long long cpu_ns, std::size_t bytes) {
    return static_cast<double>(cpu_ns) / 1e6 / (static_cast<double>(bytes) / (1 << 20));
}

double mib_per_s(std::size_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--host") return host_main(argv[2], argv[3], argv[4]);
    if (argc < 2) {
        std::cerr << "gebruik: proxy_bench <ports.json van de stand-in> [adres van een kale TLS-doorgever]\n";
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    auto info = morquel::parse_json(slurp(argv[1]));
    if (!info) return 2;
    const std::string lan = (*info)["endpoints"]["lan"]["url"];
    const std::string token = (*info)["token"];
    const std::string ca_path = std::string((*info)["dir"]) + "/certs/ca.pem";

    // The proxy's own process, spoken to over two pipes.
    int to_host[2], from_host[2];
    if (pipe(to_host) != 0 || pipe(from_host) != 0) return 2;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(to_host[0], 0);
        dup2(from_host[1], 1);
        close(to_host[1]);
        close(from_host[0]);
        // MORQUEL_BENCH_HOST: another build's proxy_bench holds the proxy
        // (an earlier build, for figures before and after a change).
        const char* host = std::getenv("MORQUEL_BENCH_HOST");
        host = host && *host ? host : "/proc/self/exe";
        execl(host, argv[0], "--host", lan.c_str(), ca_path.c_str(), token.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_host[0]);
    close(from_host[1]);
    FILE* host_in = fdopen(to_host[1], "w");
    FILE* host_out = fdopen(from_host[0], "r");
    auto host_line = [&] {
        char buf[512];
        if (!fgets(buf, sizeof buf, host_out)) return std::string();
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    };
    std::string line = host_line();
    if (line.rfind("base ", 0) != 0) {
        std::cerr << "proxy start niet\n";
        return 1;
    }
    const Target direct{lan, ca_path};
    const Target proxied{line.substr(5), ""};
    std::optional<Target> relay;
    if (argc >= 3 && *argv[2]) relay = Target{argv[2], ""};
    auto hwm = [&] {
        fputs("hwm\n", host_in);
        fflush(host_in);
        auto l = host_line();
        return l.rfind("hwm ", 0) == 0 ? std::stol(l.substr(4)) : -1L;
    };

    // MORQUEL_BENCH_ONLY=latency,fresh,stream,upload,download,memory,siege picks parts.
    const char* only_env = std::getenv("MORQUEL_BENCH_ONLY");
    auto want = [&](const char* part) { return !only_env || std::string(only_env).find(part) != std::string::npos; };
    const int rounds = 6;
    // A 99th percentile rests on its few slowest requests: the small GETs take
    // many short rounds, so one burst of the machine's load cannot decide it.
    const int latency_rounds = 30;

    std::printf("proxy-benchmark (stand-in Dorv over loopback; ratio = via proxy / rechtstreeks)\n");
    for (int conns : {1, 16}) {
        if (!want("latency")) break;
        int per = conns == 1 ? 150 : 40;
        std::vector<double> d, p, b;
        long long spent_ns = 0;
        for (int r = 0; r < latency_rounds; ++r) {
            auto dr = latencies(direct, conns, per);
            long long before = cpu_ns(pid);
            auto pr = latencies(proxied, conns, per);
            spent_ns += cpu_ns(pid) - before;
            d.insert(d.end(), dr.begin(), dr.end());
            p.insert(p.end(), pr.begin(), pr.end());
            if (relay) {
                auto br = latencies(*relay, conns, per);
                b.insert(b.end(), br.begin(), br.end());
            }
        }
        for (double q : {0.5, 0.99}) {
            double dv = pct(d, q), pv = pct(p, q);
            std::printf(
                "kleine GET, %2d verbinding(en), p%-2d: rechtstreeks %7.3f ms, via proxy %7.3f ms, "
                "toegevoegd %7.3f ms, ratio %.2f\n",
                conns, static_cast<int>(q * 100), dv, pv, pv - dv, pv / dv);
            if (relay) {
                double bv = pct(b, q);
                std::printf(
                    "kleine GET, %2d verbinding(en), p%-2d: via kale doorgever %7.3f ms, toegevoegd %7.3f ms; "
                    "proxy / doorgever %.2f\n",
                    conns, static_cast<int>(q * 100), bv, bv - dv, pv / bv);
            }
        }
        // Each connection's first request is counted too: it carries the handshake.
        std::printf("kleine GET, %2d verbinding(en): proxy-CPU %.1f µs per verzoek\n", conns,
                    static_cast<double>(spent_ns) / 1e3 / (latency_rounds * conns * (per + 1)));
    }

    // A GET on a connection of its own: on the proxy's side a new connection
    // to the Dorv too, with its TLS handshake.
    if (want("fresh")) {
        std::vector<double> d, p;
        long long spent_ns = 0;
        const int per = 25;
        for (int r = 0; r < rounds; ++r)
            for (int side = 0; side < 2; ++side)
                for (int k = 0; k < per; ++k) {
                    const Target& t = side ? proxied : direct;
                    Client c(t);
                    long long before = cpu_ns(pid);
                    auto t0 = Clock::now();
                    if (c.get(t.base + "/health") != 200) std::cerr << "  verzoek mislukt\n";
                    (side ? p : d).push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    if (side) spent_ns += cpu_ns(pid) - before;
                }
        for (double q : {0.5, 0.99}) {
            double dv = pct(d, q), pv = pct(p, q);
            std::printf(
                "GET op een nieuwe verbinding, p%-2d: rechtstreeks %7.3f ms, via proxy %7.3f ms, toegevoegd %7.3f ms, "
                "ratio %.2f\n",
                static_cast<int>(q * 100), dv, pv, pv - dv, pv / dv);
        }
        std::printf("GET op een nieuwe verbinding: proxy-CPU %.1f µs per verzoek\n",
                    static_cast<double>(spent_ns) / 1e3 / (rounds * per));
    }

    if (want("stream")) {
        std::vector<double> d, p;
        for (int r = 0; r < rounds; ++r) {
            auto dr = first_event_ms(direct, 10);
            auto pr = first_event_ms(proxied, 10);
            d.insert(d.end(), dr.begin(), dr.end());
            p.insert(p.end(), pr.begin(), pr.end());
        }
        for (double q : {0.5, 0.99}) {
            double dv = pct(d, q), pv = pct(p, q);
            std::printf(
                "eerste gebeurtenis van een stream, p%-2d: rechtstreeks %7.3f ms, via proxy %7.3f ms, "
                "ratio %.2f\n",
                static_cast<int>(q * 100), dv, pv, pv / dv);
        }
    }

    // Throughput per side: all bytes over all time of its rounds.
    const std::string body(32u << 20, 'u');
    if (want("upload")) {
        Clock::duration spent[2]{};
        std::size_t sent[2]{};
        long long cpu = 0;
        for (int r = 0; r < rounds; ++r)
            for (int side = 0; side < 2; ++side) {
                const Target& t = side ? proxied : direct;
                Client c(t);
                long long before = cpu_ns(pid);
                auto t0 = Clock::now();
                if (c.put(t.base + "/api/v1/test/echo", body) != 200) std::cerr << "  upload mislukt\n";
                spent[side] += Clock::now() - t0;
                if (side) cpu += cpu_ns(pid) - before;
                sent[side] += body.size();
            }
        double d = mib_per_s(sent[0], spent[0]), p = mib_per_s(sent[1], spent[1]);
        std::printf(
            "upload 32 MiB (%dx): rechtstreeks %.1f MiB/s, via proxy %.1f MiB/s, ratio %.2f; "
            "proxy-CPU %.2f ms per MiB\n",
            rounds, d, p, p / d, ms_per_mib(cpu, sent[1]));
    }
    if (want("download")) {
        const std::size_t size = 512u << 20;
        Clock::duration spent[2]{};
        std::size_t got[2]{};
        long long cpu = 0;
        for (int r = 0; r < 3; ++r)
            for (int side = 0; side < 2; ++side) {
                const Target& t = side ? proxied : direct;
                Client c(t);
                long long before = cpu_ns(pid);
                auto t0 = Clock::now();
                c.get(t.base + "/api/v1/test/download?size=" + std::to_string(size));
                if (c.received != size) std::cerr << "  download onvolledig: " << c.received << "\n";
                spent[side] += Clock::now() - t0;
                if (side) cpu += cpu_ns(pid) - before;
                got[side] += size;
            }
        double d = mib_per_s(got[0], spent[0]), p = mib_per_s(got[1], spent[1]);
        std::printf(
            "download 512 MiB gestreamd (3x): rechtstreeks %.1f MiB/s, via proxy %.1f MiB/s, ratio %.2f; "
            "proxy-CPU %.2f ms per MiB\n",
            d, p, p / d, ms_per_mib(cpu, got[1]));
    }
    if (want("memory")) {
        long before = hwm();
        std::vector<std::thread> ts;
        for (int i = 0; i < 8; ++i)
            ts.emplace_back([&] {
                Client c(proxied);
                if (c.put(proxied.base + "/api/v1/test/echo", body) != 200) std::cerr << "  upload mislukt\n";
            });
        for (auto& x : ts) x.join();
        long after = hwm();
        std::printf(
            "piekgeheugen proxy-proces, 8 gelijktijdige uploads van 32 MiB: %.1f MiB (ervoor %.1f MiB; "
            "ratio tot de 256 MiB aan bodies %.2f)\n",
            after / 1024.0, before / 1024.0, (after / 1024.0) / 256.0);
    }
    // The siege: another program (as another user where the bench may switch
    // to one) keeps 300 sockets connected that send nothing, each closed one
    // connecting again at once. Quiet and siege rounds alternate.
    if (want("siege")) {
        const std::string port = proxied.base.substr(7, proxied.base.find('/', 7) - 7).substr(10);
        std::vector<double> kept[2], fresh[2];
        int failed[2]{};
        for (int r = 0; r < rounds; ++r)
            for (int side = 0; side < 2; ++side) {
                std::optional<morquel::test::HostileSockets> siege;
                if (side) {
                    siege.emplace(std::vector<std::string>{"silent", port, "300"});
                    if (siege->wait_for("opnieuw 300").empty()) {
                        std::cerr << "  het beleg kwam niet op gang\n";
                        return 1;
                    }
                }
                Client c(proxied);
                c.get(proxied.base + "/health");  // warm: connection made
                for (int k = 0; k < 100; ++k) {
                    auto t0 = Clock::now();
                    if (c.get(proxied.base + "/health") != 200) ++failed[side];
                    kept[side].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                }
                for (int k = 0; k < 20; ++k) {
                    Client once(proxied);
                    auto t0 = Clock::now();
                    if (once.get(proxied.base + "/health") != 200) ++failed[side];
                    fresh[side].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                }
            }
        std::printf(
            "kleine GET terwijl 300 vijandige sockets opnieuw verbinden, p50/p99: eigen verbinding stil %.3f/%.3f ms, "
            "onder beleg %.3f/%.3f ms (ratio %.2f/%.2f); nieuwe verbinding stil %.3f/%.3f ms, onder beleg "
            "%.3f/%.3f ms (ratio %.2f/%.2f); mislukt stil %d, onder beleg %d\n",
            pct(kept[0], 0.5), pct(kept[0], 0.99), pct(kept[1], 0.5), pct(kept[1], 0.99),
            pct(kept[1], 0.5) / pct(kept[0], 0.5), pct(kept[1], 0.99) / pct(kept[0], 0.99), pct(fresh[0], 0.5),
            pct(fresh[0], 0.99), pct(fresh[1], 0.5), pct(fresh[1], 0.99), pct(fresh[1], 0.5) / pct(fresh[0], 0.5),
            pct(fresh[1], 0.99) / pct(fresh[0], 0.99), failed[0], failed[1]);
    }
    fclose(host_in);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "proxy-proces eindigde niet netjes (status %d)\n", status);
        return 1;
    }
    return 0;
}
