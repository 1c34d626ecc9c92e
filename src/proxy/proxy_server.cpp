#include "proxy/proxy_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/base/hex.hpp"
#include "lib/base/log.hpp"
#include "lib/base/runtime.hpp"
#include "lib/connection/server_cert.hpp"
#include "proxy/peer_owner.hpp"
#include "proxy/proxy_connection.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/upstream.hpp"

namespace morquel::proxy {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

auto ec_awaitable(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// The I/O contexts of one proxy, one per thread: a connection stays on the
// thread it was handed to, so its handlers never wake another thread or queue
// behind a strand. The threads, the listener and the connections hold the
// home, so it goes when the last of them is done; only the end of the
// process waits for that (LiveThreads).
struct IoHome {
    using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<std::unique_ptr<asio::io_context>> ios;
    // Keeps a context without connections running until shutdown.
    std::vector<Guard> idle_guards;
    std::atomic<std::size_t> running{0};  // contexts that have their thread
    std::size_t next = 0;                 // whose turn; the accept loop's thread only

    explicit IoHome(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            ios.push_back(std::make_unique<asio::io_context>(1));
            idle_guards.push_back(asio::make_work_guard(*ios.back()));
        }
    }
    asio::io_context& next_io() {
        std::size_t n = std::max<std::size_t>(running.load(), 1);
        return *ios[next++ % n];
    }
};

// The proxy threads still running, which the end of the process waits for
// (a few seconds at most): a thread still closing its connections while
// exit() tore down OpenSSL's global state crashed the ending process. Never
// freed, so a thread that outlives the wait touches nothing destroyed.
struct LiveThreads {
    std::mutex m;
    std::condition_variable cv;
    unsigned n = 0;
    pid_t owner = ::getpid();
};

LiveThreads& live_threads() {
    // First used after OpenSSL is set up, so its exit handler runs before
    // OpenSSL's own.
    static LiveThreads* t = [] {
        auto* lt = new LiveThreads;
        std::atexit([] {
            auto& l = live_threads();
            if (::getpid() != l.owner) return;  // a forked child has none of these threads
            std::unique_lock<std::mutex> g(l.m);
            l.cv.wait_for(g, std::chrono::seconds(3), [&] { return l.n == 0; });
        });
        return lt;
    }();
    return *t;
}

void thread_ended() {
    auto& l = live_threads();
    {
        std::lock_guard<std::mutex> g(l.m);
        --l.n;
    }
    l.cv.notify_all();
}

// The listener and the reset timer, closed by shutdown.
struct Listener : Stoppable, std::enable_shared_from_this<Listener> {
    // First member, so it goes last (see Conn): the context outlives the acceptor.
    std::shared_ptr<IoHome> home;
    tcp::acceptor acceptor;
    asio::steady_timer reset;
    bool stopped = false;
    std::uint64_t hub_id = 0;
    // What another program can bring about at will, said once a minute at most.
    WarnGate cap_warning;
    WarnGate pool_warning;
    WarnGate accept_warning;
    WarnGate stranger_warning;

    Listener(std::shared_ptr<IoHome> h, const WarnGate::Clock& clock)
        : home(std::move(h)),
          acceptor(*home->ios[0]),
          reset(*home->ios[0]),
          cap_warning(clock),
          pool_warning(clock),
          accept_warning(clock),
          stranger_warning(clock) {}

    void stop() override {
        asio::post(acceptor.get_executor(), [self = shared_from_this()] {
            self->stopped = true;
            error_code ec;
            self->acceptor.close(ec);
            self->reset.cancel();
        });
    }
};

void warn(WarnGate& gate, const std::string& text) {
    if (auto line = gate.pass(text)) log::warn(log::source::kProxy, *line);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Listener> l, std::shared_ptr<ProxyState> st) {
    asio::steady_timer pause(l->acceptor.get_executor());
    while (!l->stopped) {
        error_code ec;
        co_await l->acceptor.async_wait(tcp::acceptor::wait_read, ec_awaitable(ec));
        if (l->stopped) break;
        int fd = -1;
        if (!ec) {
            // accept4 so the socket is close-on-exec from its first moment.
            fd = ::accept4(l->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
                ec = error_code(errno, boost::system::system_category());
            }
        }
        if (ec) {
            warn(l->accept_warning, "proxy: accept faalde: " + ec.message());
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(ec_awaitable(ec));
            continue;
        }
        // Only a process of this user can be our page. Another user's socket
        // goes at once, before it can count against any place; where the
        // kernel cannot tell the owner, the places' own rules still hold.
        if (auto owner = loopback_peer_uid(fd); owner && *owner != ::geteuid()) {
            ::close(fd);
            warn(l->stranger_warning, "proxy: verbinding van een andere gebruiker van deze computer gesloten");
            continue;
        }
        auto admitted = st->book.admit(first_bytes_show_secret(fd, st->prefix), fd);
        auto open_text = [&] { return "proxy: " + std::to_string(st->book.cap()) + " verbindingen open; "; };
        if (!admitted) {
            // Every place is the page's (each showed the secret): the
            // newcomer closes, and the page's own connections keep theirs.
            ::close(fd);
            warn(l->cap_warning, open_text() + "nieuwe worden gesloten tot er een vrijkomt");
            continue;
        }
        if (admitted->evicted_any) {
            if (admitted->evicted) admitted->evicted->evict();
            if (admitted->at_cap)
                warn(l->cap_warning, open_text() + "de oudste die het geheime pad niet toonde wordt gesloten");
            else
                warn(l->pool_warning, "proxy: " + std::to_string(st->book.unproven_cap()) +
                                          " verbindingen zonder geheim pad open; de oudste wordt gesloten");
        }
        tcp::socket sock(l->home->next_io());
        error_code aec;
        sock.assign(tcp::v4(), fd, aec);
        if (aec) {
            ::close(fd);
            st->book.leave(admitted->id);
            continue;
        }
        auto ex = sock.get_executor();
        asio::co_spawn(ex, serve_connection(std::move(sock), st, l->home, admitted->id), [](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                log::warn(log::source::kProxy, std::string("proxy: verbinding faalde onverwacht: ") + x.what());
            }
        });
    }
}

asio::awaitable<void> reset_loop(std::shared_ptr<Listener> l, std::shared_ptr<ProxyState> st) {
    while (!l->stopped) {
        l->reset.expires_after(st->timings.reset_every);
        error_code ec;
        co_await l->reset.async_wait(ec_awaitable(ec));
        if (l->stopped) break;
        st->preferred.store(0);
        st->bodies.trim();
    }
}

constexpr int kListenBacklog = 1024;

Result<int> open_listener_socket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return os_error(errno);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A queue longer than the usual 128: a program that keeps hundreds of
    // connections coming would otherwise keep it full, and the system would
    // drop the page's connect for a second or more before it tried again.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, kListenBacklog) != 0) {
        int err = errno;
        ::close(fd);
        return os_error(err);
    }
    return fd;
}

}  // namespace

bool ShutdownHub::enlist(std::uint64_t& id, const std::shared_ptr<Stoppable>& item) {
    std::lock_guard<std::mutex> g(m_);
    if (raised_) return false;
    id = next_++;
    items_[id] = item;
    return true;
}

void ShutdownHub::leave(std::uint64_t id) {
    std::lock_guard<std::mutex> g(m_);
    items_.erase(id);
}

void ShutdownHub::raise() {
    std::map<std::uint64_t, std::weak_ptr<Stoppable>> items;
    {
        std::lock_guard<std::mutex> g(m_);
        if (raised_) return;
        raised_ = true;
        items.swap(items_);
    }
    for (auto& [_, w] : items)
        if (auto s = w.lock()) s->stop();
    std::function<void()> after;
    {
        std::lock_guard<std::mutex> g(m_);
        after.swap(after_raise_);
    }
    if (after) after();
}

void ShutdownHub::after_raise(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(m_);
    after_raise_ = std::move(fn);
}

bool ShutdownHub::raised() {
    std::lock_guard<std::mutex> g(m_);
    return raised_;
}

RunningProxy::RunningProxy(std::shared_ptr<ProxyState> state) : state_(std::move(state)) {}
RunningProxy::~RunningProxy() {
    if (state_) state_->hub.raise();
}
const std::string& RunningProxy::address() const { return state_->address; }
const std::string& RunningProxy::token() const { return state_->path_token; }
std::size_t RunningProxy::preferred_route() const { return state_->preferred.load(); }
void RunningProxy::set_preferred_route(std::size_t i) { state_->preferred.store(i); }

Result<std::string> random_path_token() { return random_hex(16); }

Result<std::unique_ptr<RunningProxy>> start_proxy_server(ProxyConfig cfg) {
    if (cfg.routes.empty()) return Error("de proxy heeft minstens één upstream nodig");
    if (cfg.ca_pem.find("BEGIN CERTIFICATE") == std::string::npos)
        return Error("CA-cert bevat geen certificaat (PEM met 'BEGIN CERTIFICATE' verwacht)");
    MQ_CHECK(check_stored_ca_cert(cfg.ca_pem));
    auto tls = make_pinned_tls_context(cfg.ca_pem);
    if (!tls) return std::move(tls).error().context("proxy-client bouwen");
    MQ_TRY(auto path_token, random_path_token());

    auto st = std::make_shared<ProxyState>(cfg.max_connections, cfg.max_unproven_connections);
    st->routes = std::move(cfg.routes);
    st->path_token = path_token;
    st->prefix = "/p/" + path_token;
    st->tls = std::move(*tls);
    st->timings = cfg.timings;
    st->token.state = std::move(cfg.token);
    st->token.reread = std::move(cfg.reread_token);
    st->token.last_try =
        st->token.state.pending ? std::chrono::steady_clock::time_point{} : std::chrono::steady_clock::now();

    auto fd = open_listener_socket();
    if (!fd) return std::move(fd).error().context("proxy-listener binden op 127.0.0.1");
    unsigned n = cfg.threads == 0 ? 1 : cfg.threads;
    auto home = std::make_shared<IoHome>(n);
    auto listener = std::make_shared<Listener>(home, cfg.warn_clock);
    error_code ec;
    listener->acceptor.assign(tcp::v4(), *fd, ec);
    if (ec) {
        ::close(*fd);
        return Error(ec.message()).context("proxy-listener binden op 127.0.0.1");
    }
    auto ep = listener->acceptor.local_endpoint(ec);
    if (ec) return Error(ec.message()).context("proxy-adres bepalen");
    st->port = std::to_string(ep.port());
    st->address = "127.0.0.1:" + st->port;
    // Behind the listener's stop on its own context: an accept queued before
    // that stop may still hand a socket to another context, which must not
    // have run out of work yet. Weak, so the shared state holds no I/O object.
    st->hub.after_raise([weak = std::weak_ptr<IoHome>(home)] {
        auto home = weak.lock();
        if (!home) return;
        asio::post(*home->ios[0], [home] {
            for (auto& g : home->idle_guards) g.reset();
        });
    });
    if (!st->hub.enlist(listener->hub_id, listener)) return Error("proxy al gestopt");

    asio::co_spawn(*home->ios[0], accept_loop(listener, st), asio::detached);
    asio::co_spawn(*home->ios[0], reset_loop(listener, st), asio::detached);
    listener.reset();

    auto& live = live_threads();
    for (unsigned i = 0; i < n; ++i) {
        {
            std::lock_guard<std::mutex> g(live.m);
            ++live.n;
        }
        try {
            auto body = [home, i]() mutable {
                set_thread_name("morquel-proxy");
                for (;;) {
                    try {
                        home->ios[i]->run();
                        break;
                    } catch (const std::exception& e) {
                        log::error(log::source::kProxy, std::string("proxy: onverwachte fout: ") + e.what());
                    }
                }
                // The last thread frees the contexts and what they still hold
                // (connections, TLS state) here, before the process may end.
                home.reset();
                // OpenSSL's state of this thread (its random generators, its
                // error queue) goes now, while the thread is whole: left to
                // the thread's own end, it raced a process that was ending
                // and LeakSanitizer reported it lost.
                OPENSSL_thread_stop();
                thread_ended();
            };
            cfg.start_thread(std::move(body)).detach();
        } catch (const std::system_error& e) {
            thread_ended();
            // Without a single thread nothing would ever run: give up. With
            // fewer threads than asked the proxy still works, on the contexts
            // that have one.
            if (i == 0) {
                st->hub.raise();
                // No thread will ever run the listener's stop, and its loops
                // hold the context that holds them: run it here, so they end
                // and the listener, its socket and the contexts are freed.
                home->ios[0]->run();
                return Error(e.what()).context("proxy-threads starten");
            }
            break;
        }
        home->running.store(i + 1);
    }
    log::info(log::source::kProxy, "interne verbindingslaag luistert op http://" + st->address);
    return std::make_unique<RunningProxy>(st);
}

}  // namespace morquel::proxy
