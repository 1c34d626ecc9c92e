#pragma once
// The loopback proxy's life cycle: start it from the pairing result (config.json,
// ca-cert.pem, the keychain's device token) and keep it in the proxy slot.
#include <functional>
#include <optional>

#include "lib/shell/app_state.hpp"
#include "proxy/proxy_server.hpp"

namespace morquel {

// Starts the proxy when the device is paired and puts it in the slot, replacing
// (and so stopping) any running one. Returns when the proxy runs or when it was
// decided not to start; never fails towards its caller. A start that began
// before a pair or unpair is never installed (the pairing generation moved).
void start_proxy(App& app);

// Tests shorten the proxy's time limits through this.
void set_proxy_timings_for_tests(std::optional<proxy::ProxyTimings> timings);

// Takes the running proxy out of the slot (stopping it) and moves the pairing
// generation on, so a start still under way installs nothing.
void stop_proxy(App& app);

// The keychain's answer on the device token as the proxy sees it: the token;
// nothing when the item is truly missing; an error when it could not be read.
proxy::TokenRead read_device_token_for_proxy(App& app);

}  // namespace morquel
