#include "lib/updates/updater.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "lib/base/version.hpp"
#include "lib/connection/client_config.hpp"
#include "lib/updates/semver.hpp"

namespace morquel::updates {
namespace {

struct Answer {
    long status = 0;
    std::vector<std::uint8_t> body;
};

struct Sink {
    std::vector<std::uint8_t>* body;
    std::uint64_t cap;
    bool over = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t len = size * n;
    if (sink->body->size() + len > sink->cap) {
        sink->over = true;
        return 0;  // ends the transfer
    }
    sink->body->insert(sink->body->end(), data, data + len);
    return len;
}

// A GET to the loopback proxy: plain HTTP to 127.0.0.1 only, no redirect, no
// system proxy, and never more than `cap` bytes of body.
Result<Answer> loopback_get(const std::string& url, std::chrono::seconds timeout, std::uint64_t cap) {
    if (url.rfind("http://127.0.0.1:", 0) != 0) return Error("updates gaan alleen via de verbindingslaag");
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
    if (!c) return Error("kan geen verbinding opzetten");
    Answer answer;
    Sink sink{&answer.body, cap};
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    curl_easy_setopt(c.get(), CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(c.get());
    if (sink.over) return Error("het antwoord van de Dorv is groter dan toegestaan");
    if (rc != CURLE_OK) return Error(curl_easy_strerror(rc));
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

}  // namespace

Result<Updater> check_update_via_proxy(App& app) {
    if (!app.state) return Error(kProxyNotRunningText);
    Updater u;
    {
        auto slot = app.state->proxy.lock();
        if (slot.poisoned() || !slot->has_value()) return Error(kProxyNotRunningText);
        u.proxy_base = (*slot)->base();
    }
    u.current_version = kVersion;
    u.pubkey = app.update_pubkey;
    if (auto config = load_client_config(app.state->data_dir); config) {
        if (!config->base_url.empty()) u.dorv_origins.push_back(config->base_url);
        if (config->relay_url) u.dorv_origins.push_back(*config->relay_url);
    }
    return u;
}

Result<std::optional<Release>> check_for_update(const Updater& u) {
    auto answer = loopback_get(feed_address(u.proxy_base, u.target), u.timeout, u.max_feed_bytes);
    if (!answer) return std::move(answer).error().context("de Dorv is niet bereikbaar voor updates");
    if (answer->status == 204) return std::optional<Release>();
    if (answer->status != 200)
        return Error("de Dorv antwoordde met status " + std::to_string(answer->status) + " op de vraag naar updates");
    std::string_view body(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
    MQ_TRY(auto release, parse_feed(body, u.target));
    auto order = compare_versions(release.version, u.current_version);
    if (!order) return Error("de Dorv biedt een onleesbare versie aan: " + release.version);
    if (*order <= 0) return std::optional<Release>();
    return std::optional<Release>(std::move(release));
}

Result<std::vector<std::uint8_t>> download_release(const Updater& u, const Release& release) {
    MQ_TRY(auto url, archive_address(release.url, u.proxy_base, u.dorv_origins));
    auto answer = loopback_get(url, u.timeout, u.max_archive_bytes);
    if (!answer) return std::move(answer).error().context("de update kon niet worden gedownload");
    if (answer->status != 200) return Error("Download request failed with status: " + std::to_string(answer->status));
    return std::move(answer->body);
}

}  // namespace morquel::updates
