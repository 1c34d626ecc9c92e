#include "proxy/startup.hpp"

#include <thread>

#include "lib/base/log.hpp"
#include "lib/base/runtime.hpp"
#include "proxy/start_proxy.hpp"

namespace morquel {

// The start reads the keychain, a blocking call: it runs on the blocking pool.
void start_startup_proxy_task(App& app) {
    if (app.runtime) {
        app.runtime->spawn_blocking([&app] { start_proxy(app); });
        return;
    }
    start_proxy(app);
}

}  // namespace morquel
