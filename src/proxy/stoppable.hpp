#pragma once

namespace morquel::proxy {

// Something on the proxy's threads that shutdown (or an eviction) must close.
struct Stoppable {
    virtual ~Stoppable() = default;
    // Any thread; must not block (posts the close to the object's own context).
    virtual void stop() = 0;
    // Closed to make room for a newer connection: as stop(), unless it showed
    // the secret meanwhile or its request has come (then it stays, booked again).
    virtual void evict() { stop(); }
};

}  // namespace morquel::proxy
