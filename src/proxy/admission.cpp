#include "proxy/admission.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

#include "proxy/proxy_rules.hpp"

namespace morquel::proxy {

ConnectionBook::ConnectionBook(std::size_t cap, std::size_t unproven_cap)
    : cap_(std::max<std::size_t>(cap, 1)), unproven_cap_(std::clamp<std::size_t>(unproven_cap, 1, cap_)) {}

// Bytes the connection's own thread has not read yet: a request on its way in
// (the page's, while its thread is busy), not a socket held in silence.
bool bytes_waiting(int fd) {
    int n = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

bool first_bytes_show_secret(int fd, std::string_view prefix) {
    char buf[96];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return false;
    std::string_view got(buf, static_cast<std::size_t>(n));
    auto space = got.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 16) return false;
    auto target = got.substr(space + 1);
    if (target.size() <= prefix.size() || !starts_with_constant_time(target, prefix)) return false;
    char next = target[prefix.size()];
    return next == '/' || next == '?' || next == ' ';
}

namespace {
// How many of the oldest are looked at for one that holds nothing.
constexpr int kLookAt = 16;
}  // namespace

std::optional<ConnectionBook::Admitted> ConnectionBook::admit(bool proven, int fd) {
    std::lock_guard<std::mutex> g(m_);
    Admitted a;
    bool full = unproven_.size() + proven_.size() >= cap_;
    bool pool_full = !proven && unproven_.size() >= unproven_cap_;
    if (full || pool_full) {
        // The oldest that never showed the secret makes room: a newcomer may
        // be the page, whose request is on its way; the oldest had its chance.
        // One whose request has come but is not read yet is passed over.
        if (unproven_.empty()) return std::nullopt;
        auto victim = unproven_.begin();
        int looked = 0;
        for (auto it = victim; it != unproven_.end() && looked < kLookAt; ++it, ++looked) {
            if (!bytes_waiting(it->second.fd)) {
                victim = it;
                break;
            }
        }
        a.evicted = victim->second.conn.lock();
        a.evicted_any = true;
        a.at_cap = full;
        evicting_.insert(unproven_.extract(victim));
    }
    a.id = next_++;
    if (proven)
        proven_.insert(a.id);
    else
        unproven_.emplace(a.id, Unproven{{}, fd});
    return a;
}

ConnectionBook::Standing ConnectionBook::attach(std::uint64_t id, std::weak_ptr<Stoppable> conn) {
    std::lock_guard<std::mutex> g(m_);
    if (proven_.count(id)) return Standing::Proven;
    auto it = unproven_.find(id);
    if (it == unproven_.end()) return Standing::Gone;
    it->second.conn = std::move(conn);
    return Standing::Unproven;
}

bool ConnectionBook::prove(std::uint64_t id) {
    std::lock_guard<std::mutex> g(m_);
    if (proven_.count(id)) return true;
    if (unproven_.erase(id) || evicting_.erase(id)) {
        proven_.insert(id);
        return true;
    }
    return false;
}

bool ConnectionBook::rebook(std::uint64_t id) {
    std::lock_guard<std::mutex> g(m_);
    auto node = evicting_.extract(id);
    if (!node) return false;
    unproven_.insert(std::move(node));
    return true;
}

void ConnectionBook::leave(std::uint64_t id) {
    std::lock_guard<std::mutex> g(m_);
    unproven_.erase(id);
    evicting_.erase(id);
    proven_.erase(id);
}

std::size_t ConnectionBook::open() const {
    std::lock_guard<std::mutex> g(m_);
    return unproven_.size() + proven_.size();
}

std::size_t ConnectionBook::unproven() const {
    std::lock_guard<std::mutex> g(m_);
    return unproven_.size();
}

WarnGate::WarnGate(Clock clock, std::chrono::steady_clock::duration every)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })), every_(every) {}

std::optional<std::string> WarnGate::pass(std::string_view text) {
    ++since_;
    auto now = clock_();
    if (last_ && now - *last_ < every_) return std::nullopt;
    std::string out(text);
    if (last_) out += " (" + std::to_string(since_) + " keer sinds de vorige melding)";
    last_ = now;
    since_ = 0;
    return out;
}

}  // namespace morquel::proxy
