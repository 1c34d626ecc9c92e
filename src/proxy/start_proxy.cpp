#include "proxy/start_proxy.hpp"

#include <mutex>

#include "lib/base/guarded.hpp"
#include "lib/base/log.hpp"
#include "lib/connection/client_config.hpp"
#include "lib/connection/device_token.hpp"
#include "lib/connection/keychain_items.hpp"
#include "lib/connection/routes.hpp"
#include "lib/connection/server_address.hpp"
#include "lib/connection/server_cert.hpp"
#include "lib/connection/tls_settings.hpp"

namespace morquel {
namespace {

Guarded<std::optional<proxy::ProxyTimings>>& test_timings() {
    static Guarded<std::optional<proxy::ProxyTimings>> t;
    return t;
}

constexpr const char* kTokenNotReadYet = "apparaat-token nog niet uit de sleutelbos gelezen";

void skip(const std::string& why) { log::debug(log::source::kProxy, "verbindingslaag overgeslagen: " + why); }

}  // namespace

void set_proxy_timings_for_tests(std::optional<proxy::ProxyTimings> timings) { *test_timings().lock() = timings; }

proxy::TokenRead read_device_token_for_proxy(App& app) {
    if (!app.keychain) return {};
    auto token = get_device_token(*app.keychain);
    if (token) return {std::move(*token), std::nullopt};
    if (token.error().is<KeychainItemMissing>()) return {};
    log::warn(log::source::kProxy, "verbindingslaag: apparaat-token nu niet leesbaar; later opnieuw geprobeerd");
    return {std::nullopt, token.error().full(), token.error().is<platform::KeychainLocked>()};
}

void start_proxy(App& app) {
    if (!app.state) return;
    auto& state = *app.state;
    // Read before anything else: a pair or unpair from here on makes this start stale.
    const auto generation = state.pairing_generation.load();

    auto config = load_client_config(state.data_dir);
    if (!config) return skip(config.error().full());
    if (config->base_url.empty()) return skip("nog niet gekoppeld aan een Dorv");
    if (!is_https_url(config->base_url)) return skip("Dorv-URL is niet https, proxy niet gestart: " + config->base_url);
    auto ca = read_ca_cert(state.data_dir);
    if (!ca) return skip(ca.error().full());
    // The token is read by the first request, not here: a locked keyring asks
    // its user to unlock it and waits for the answer, and a proxy that waited
    // with it would leave the window without any way to the Dorv, blamed on
    // the Dorv. Meanwhile requests get the proxy's keyring answer.
    proxy::TokenRead token{std::nullopt, std::string(kTokenNotReadYet), false, true};

    proxy::ProxyConfig cfg;
    for (auto& r : build_route_list(*config)) cfg.routes.push_back({r.name, r.url});
    cfg.ca_pem = std::move(*ca);
    cfg.token = std::move(token);
    App* app_ptr = &app;
    cfg.reread_token = [app_ptr] { return read_device_token_for_proxy(*app_ptr); };
    {
        auto t = test_timings().lock();
        if (*t) cfg.timings = **t;
    }
    auto started = proxy::start_proxy_server(std::move(cfg));
    if (!started) {
        log::warn(log::source::kProxy, "verbindingslaag niet gestart: " + started.error().full());
        return;
    }
    std::shared_ptr<proxy::RunningProxy> running(std::move(*started));
    ProxyHandle handle(running->address(), running->token(), running);
    const std::string address = handle.address;

    std::optional<ProxyHandle> old;
    {
        auto slot = state.proxy.lock();
        if (slot.poisoned()) {
            log::warn(log::source::kProxy, "verbindingslaag gestopt: de proxy-toestand is niet bruikbaar");
            return;  // the new handle goes at the end of this scope
        }
        if (state.pairing_generation.load() != generation) {
            log::info(log::source::kProxy,
                      "verbindingslaag niet geplaatst: de koppeling veranderde tijdens het starten");
            return;
        }
        old = std::move(*slot);
        *slot = std::move(handle);
    }
    old.reset();
    log::info(log::source::kProxy, "verbindingslaag actief op " + address);
}

void stop_proxy(App& app) {
    if (!app.state) return;
    std::optional<ProxyHandle> old;
    {
        auto slot = app.state->proxy.lock();
        app.state->pairing_generation.fetch_add(1);
        if (slot.poisoned()) return;
        old = std::move(*slot);
        slot->reset();
    }
}

}  // namespace morquel
