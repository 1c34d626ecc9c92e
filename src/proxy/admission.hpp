#pragma once
// Which page connections the proxy holds, and which of them have shown the
// secret path. Any local user can reach 127.0.0.1, but none but our page knows
// the path token: a connection that never showed it may hold a place only in a
// small pool of its own, so sockets that say nothing (or the wrong thing)
// never take the places the page needs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "proxy/stoppable.hpp"

namespace morquel::proxy {

class ConnectionBook {
public:
    // `cap`: connections open at most; `unproven_cap`: of those, at most this
    // many that never showed the secret (at least 1, at most `cap`).
    ConnectionBook(std::size_t cap, std::size_t unproven_cap);

    struct Admitted {
        std::uint64_t id = 0;
        // The oldest connection that never showed the secret and holds no
        // unread request, closed to make room (null when it has no handler
        // yet: it closes itself at attach).
        std::shared_ptr<Stoppable> evicted;
        bool evicted_any = false;
        bool at_cap = false;  // room was made because every place was taken
    };
    // A connection just accepted on descriptor `fd`; `proven` when its first
    // bytes already showed the secret. Nothing when there is no room at all:
    // every open connection showed the secret (the newcomer is closed).
    std::optional<Admitted> admit(bool proven, int fd = -1);
    enum class Standing { Gone, Unproven, Proven };
    // The connection's handler, for an eviction; Gone when it was evicted already.
    Standing attach(std::uint64_t id, std::weak_ptr<Stoppable> conn);
    // A request of the connection showed the secret; false when it was closed
    // to make room (an eviction its own thread has not carried out yet is undone).
    bool prove(std::uint64_t id);
    // An evicted connection whose request came after all: booked again among
    // those that have not shown the secret. False when that is too late.
    bool rebook(std::uint64_t id);
    void leave(std::uint64_t id);

    std::size_t open() const;
    std::size_t unproven() const;
    std::size_t cap() const { return cap_; }
    std::size_t unproven_cap() const { return unproven_cap_; }

private:
    mutable std::mutex m_;
    std::size_t cap_;
    std::size_t unproven_cap_;
    std::uint64_t next_ = 1;
    struct Unproven {
        std::weak_ptr<Stoppable> conn;
        int fd = -1;
    };
    std::map<std::uint64_t, Unproven> unproven_;  // by id: oldest first
    std::map<std::uint64_t, Unproven> evicting_;  // told to close; not counted
    std::set<std::uint64_t> proven_;
};

// Whether the bytes waiting on a connection, not yet read, are a request line
// under the secret prefix ("GET /p/<token>/..."). Reads nothing.
bool first_bytes_show_secret(int fd, std::string_view prefix);
// Whether bytes are waiting on the connection that its thread has not read.
bool bytes_waiting(int fd);

// A warning that another program can bring about as often as it likes (a
// flood of connections, descriptors run out) is written at most once a period
// with the number of times it came since the line before: the log keeps one
// file of 2 MiB, and lines every few milliseconds would begin it afresh within
// seconds and wipe what it held.
class WarnGate {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit WarnGate(Clock clock, std::chrono::steady_clock::duration every = std::chrono::minutes(1));
    // The line to write this time, if any: the text, and from the second line
    // on " (N keer sinds de vorige melding)" with N the times it came since the
    // line before, this one included.
    std::optional<std::string> pass(std::string_view text);

private:
    Clock clock_;
    std::chrono::steady_clock::duration every_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    std::uint64_t since_ = 0;
};

}  // namespace morquel::proxy
