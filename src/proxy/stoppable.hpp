#pragma once

namespace morquel::proxy {

// Something on the proxy's threads that shutdown (or an eviction) must close.
struct Stoppable {
    virtual ~Stoppable() = default;
    // Any thread; must not block (posts the close to the object's own context).
    virtual void stop() = 0;
};

}  // namespace morquel::proxy
