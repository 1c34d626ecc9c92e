/*
 * Asks for the newest release and fetches its archive, both through the loopback proxy.
 * check_update_via_proxy must come first: it collects the proxy address, the running version and
 * the known origins into an Updater, which the check and the download then use without touching
 * the app. Both go through loopback_get, where curl callbacks fill a Sink that enforces the size
 * limit and cancellation. Its outcome is then turned into Dutch text for the user, while curl's
 * own wording goes to the log.
 */
#include "lib/updates/updater.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "lib/base/log.hpp"
#include "lib/base/version.hpp"
#include "lib/connection/client_config.hpp"
#include "lib/updates/semver.hpp"

namespace morquel::updates {
namespace {

// Status and code are separate because a transfer can break after the status arrived: status 200
// with an error code means the body is incomplete.
struct Answer {
    long status = 0;
    std::vector<std::uint8_t> body;
    CURLcode code = CURLE_OK;
    curl_off_t expected = -1;  // the announced length, -1 when unknown
};

// Shared between loopback_get and its curl callbacks. The flags record why a callback stopped the
// transfer, which the curl code alone would not tell. The pointers are borrowed and must stay
// valid until the transfer ends.
struct Sink {
    std::vector<std::uint8_t>* body;
    std::uint64_t cap;
    const DownloadProgress* progress = nullptr;
    bool over = false;
    bool cancelled = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t len = size * n;
    // Checked before the insert, so the body never grows past the cap. Returning a count other
    // than len makes curl abort.
    if (sink->body->size() + len > sink->cap) {
        sink->over = true;
        return 0;  // ends the transfer
    }
    sink->body->insert(sink->body->end(), data, data + len);
    return len;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* sink = static_cast<Sink*>(user);
    // curl reports a total of 0 while the length is unknown; the clamp keeps a negative value from
    // becoming a huge unsigned one.
    if (!(*sink->progress)(static_cast<std::uint64_t>(std::max<curl_off_t>(now, 0)),
                           static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0)))) {
        sink->cancelled = true;
        return 1;  // ends the transfer
    }
    return 0;
}

// A GET to the loopback proxy: plain HTTP to 127.0.0.1 only, no redirect, no
// system proxy, and never more than `cap` bytes of body. A transfer that ends
// early answers what it got, with its curl code.
Result<Answer> loopback_get(const std::string& url, std::chrono::seconds timeout, std::uint64_t cap,
                            const DownloadProgress* progress = nullptr) {
    if (url.rfind("http://127.0.0.1:", 0) != 0) return Error("updates gaan alleen via de verbindingslaag");
    static std::once_flag once;
    // curl's global setup has to be done once before the first handle, and the update thread and a
    // download may get here at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
    if (!c) return Error("kan geen verbinding opzetten");
    Answer answer;
    // An empty std::function counts as no progress, since calling it would throw.
    Sink sink{&answer.body, cap, progress && *progress ? progress : nullptr};
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // The "*" switches proxies off for every host, including one set in the environment.
    curl_easy_setopt(c.get(), CURLOPT_NOPROXY, "*");
    // Keeps curl from using signals for its timeouts, which does not suit a program with several
    // threads.
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    // This limits the whole transfer, not just the wait for a connection, so a large archive has
    // to arrive within it.
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    curl_easy_setopt(c.get(), CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
    if (sink.progress) {
        // curl calls the progress function only when NOPROGRESS is turned off.
        curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c.get(), CURLOPT_XFERINFODATA, &sink);
    }
    answer.code = curl_easy_perform(c.get());
    // The flags are looked at before the curl code, because a stop made by a callback also shows
    // up there as a failed transfer.
    if (sink.cancelled) return Error::of_kind(kDownloadCancelledText, DownloadCancelled{});
    if (sink.over) return Error("het antwoord van de Dorv is groter dan toegestaan");
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_getinfo(c.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &answer.expected);
    // Only a failure without a status becomes an error here; with one, the caller gets the partial
    // answer and must check its code itself.
    if (answer.code != CURLE_OK && answer.status == 0) return Error(curl_easy_strerror(answer.code));
    return answer;
}

// "12,3 MB": one decimal, a decimal comma.
std::string megabytes(std::uint64_t bytes) {
    // Adding 500,000 rounds to the nearest tenth of a decimal megabyte: 12,345,678 bytes give 123
    // tenths, so "12,3 MB".
    const std::uint64_t tenths = (bytes * 10 + 500'000) / 1'000'000;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MB";
}

// Starts with a space because it is appended straight after a finished sentence.
constexpr const char* kNothingChanged = " Er is niets veranderd: Morquel werkt gewoon verder.";
constexpr const char* kNoConnectionText =
    "Morquel kon de Dorv niet bereiken voor de update. Er is niets veranderd: Morquel werkt gewoon verder. "
    "Controleer of de Dorv-Mac aan staat en probeer het daarna opnieuw.";

}  // namespace

// A status without a branch of its own, such as 500, falls through to the general text, which
// names the number.
std::string update_status_text(long status) {
    if (status == 404 || status == 410)
        return std::string("De Dorv heeft het bestand van deze update niet (meer).") + kNothingChanged +
               " Probeer het later opnieuw; blijft dit zo, meld het dan aan de beheerder van de Dorv.";
    if (status == 502 || status == 503 || status == 504)
        return std::string("De Dorv is nu niet bereikbaar: hij staat uit of de verbinding ermee is weg.") +
               kNothingChanged + " Controleer of de Dorv-Mac aan staat en probeer het daarna opnieuw.";
    if (status == 401 || status == 403)
        return std::string("De Dorv weigert dit apparaat de update (status ") + std::to_string(status) + ")." +
               kNothingChanged + " Meld het aan de beheerder van de Dorv.";
    return "De Dorv gaf een fout (status " + std::to_string(status) + ") bij het ophalen van de update." +
           kNothingChanged + " Probeer het later opnieuw; blijft dit zo, meld het dan aan de beheerder van de Dorv.";
}

Result<Updater> check_update_via_proxy(App& app) {
    if (!app.state) return Error(kProxyNotRunningText);
    Updater u;
    {
        // The block ends the lock before the config is read from disk, so the proxy is not held up
        // by file access.
        auto slot = app.state->proxy.lock();
        if (slot.poisoned() || !slot->has_value()) return Error(kProxyNotRunningText);
        u.proxy_base = (*slot)->base();
    }
    u.current_version = kVersion;
    u.pubkey = app.update_pubkey;
    // A config that cannot be loaded is no failure here: the updater is still returned, with no
    // origins in it.
    if (auto config = load_client_config(app.state->data_dir); config) {
        if (!config->base_url.empty()) u.dorv_origins.push_back(config->base_url);
        if (config->relay_url) u.dorv_origins.push_back(*config->relay_url);
    }
    return u;
}

Result<std::optional<Release>> check_for_update(const Updater& u) {
    auto answer = loopback_get(feed_address(u.proxy_base, u.target), u.timeout, u.max_feed_bytes);
    // A feed that broke off is treated like no connection, even with status 200, since half a feed
    // is of no use to the parser.
    if (!answer || answer->code != CURLE_OK) {
        log::debug(log::source::kUpdates, "vraag naar updates mislukt: " +
                                              (answer ? curl_easy_strerror(answer->code) : answer.error().full()));
        return Error(kNoConnectionText);
    }
    if (answer->status == 204) return std::optional<Release>();
    if (answer->status != 200) return Error(update_status_text(answer->status));
    std::string_view body(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
    MQ_TRY(auto release, parse_feed(body, u.target));
    auto order = compare_versions(release.version, u.current_version);
    if (!order) return Error("de Dorv biedt een onleesbare versie aan: " + release.version);
    // The same version or a lower one is no update: with 1.4.0 running, an offered 1.4.0-rc.1
    // compares as -1 and is passed over.
    if (*order <= 0) return std::optional<Release>();
    return std::optional<Release>(std::move(release));
}

Result<std::vector<std::uint8_t>> download_release(const Updater& u, const Release& release,
                                                   const DownloadProgress& progress) {
    // The resulting address still has to pass the loopback check in loopback_get.
    MQ_TRY(auto url, archive_address(release.url, u.proxy_base, u.dorv_origins));
    auto answer = loopback_get(url, u.timeout, u.max_archive_bytes, &progress);
    if (!answer) {
        // Passed on unchanged, so that the caller can still recognise the DownloadCancelled kind
        // and tell it from a failure.
        if (answer.error().is<DownloadCancelled>()) return std::move(answer).error();
        // Recognised by its text, so this string must stay identical to the one in loopback_get;
        // otherwise the user reads that there was no connection.
        if (answer.error().outer() == "het antwoord van de Dorv is groter dan toegestaan")
            return Error("Het updatebestand is groter dan " + megabytes(u.max_archive_bytes) +
                         " en is daarom geweigerd." + kNothingChanged + " Meld het aan de beheerder van de Dorv.");
        log::warn(log::source::kUpdates, "update downloaden mislukt: " + answer.error().full());
        return Error(kNoConnectionText);
    }
    // The status goes before the curl code: when an error page breaks off, the status says more
    // than the missing bytes do.
    if (answer->status != 200) return Error(update_status_text(answer->status));
    if (answer->code != CURLE_OK) {
        const std::string got = megabytes(answer->body.size());
        // An unknown length (-1) leaves this part out. With 12,345,678 of 40,000,000 bytes the
        // text reads "12,3 MB van de 40,0 MB".
        const std::string of = answer->expected > 0 ? " van de " + megabytes(answer->expected) : "";
        return Error("De download van de update brak af: er kwam " + got + of + " binnen." + kNothingChanged +
                     " Controleer de verbinding met de Dorv en probeer het opnieuw.");
    }
    // Moved, as the archive may be hundreds of megabytes.
    return std::move(answer->body);
}

}  // namespace morquel::updates
