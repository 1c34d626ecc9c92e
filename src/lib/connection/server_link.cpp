/*
 * Gathers the stored configuration, device token and CA text into one link for reaching the
 * server. Each step returns its own error at once, so a caller gets a fully filled link or none.
 */
#include "lib/connection/server_link.hpp"

#include "lib/connection/client_config.hpp"
#include "lib/connection/device_token.hpp"
#include "lib/connection/routes.hpp"
#include "lib/connection/server_cert.hpp"

namespace morquel {

Result<ServerLink> open_server_link(const std::filesystem::path& data_dir, platform::Keychain& keychain) {
    MQ_TRY(ClientConfig config, load_client_config(data_dir));
    if (config.base_url.empty()) return Error(kNotPairedText);
    // Exact bytes: a stored address is never upgraded or guessed at here.
    if (config.base_url.size() < 8 || config.base_url.compare(0, 8, "https://") != 0) return Error(kInsecureUrlText);

    auto token = get_device_token(keychain);
    if (!token) return std::move(token).error().context(kTokenMissingText);
    MQ_TRY(std::string ca, read_ca_cert(data_dir));
    // Must come before the client and the fingerprint are made: both use this same text, and only
    // a text that passes means the same to each.
    MQ_CHECK(check_stored_ca_cert(ca));

    ServerLink link;
    for (auto& route : build_route_list(config)) link.routes.push_back(std::move(route.url));
    MQ_TRY(link.client, build_pinned_client(ca));
    link.fingerprint = fingerprint_certificate(ca);
    link.device_token = std::move(*token);
    link.preferred = 0;
    return link;
}

}  // namespace morquel
