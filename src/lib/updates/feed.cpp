/*
 * Turns the body of an update feed into a Release and decides from which address the archive is
 * then fetched. parse_feed only copies texts out of the JSON and passes no judgement on the url in
 * it. That url has to go through archive_address, which takes it apart with split_url, tests its
 * path with plain_path and puts the proxy base in front of what is left. No state is kept between
 * calls, so the functions depend only on their arguments.
 */
#include "lib/updates/feed.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <optional>

#include "lib/base/json.hpp"

namespace morquel::updates {
namespace {

constexpr const char* kBadFeed = "het antwoord van de Dorv over updates is onleesbaar";
constexpr const char* kForeignUrl = "het updatebestand staat niet op de gekoppelde Dorv; de update is geweigerd";

struct UrlParts {
    std::string scheme, host, port, path, query;
};

// Lets libcurl do the parsing and gives nullopt when the text does not parse or lacks a scheme,
// host or port. Path and query have fallbacks, "/" and the empty string.
std::optional<UrlParts> split_url(std::string_view text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) return std::nullopt;
    std::string s(text);
    if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    // libcurl allocates each part it hands out, so the text is copied and then released with
    // curl_free. A part that is absent gives nullopt, not an empty string.
    auto part = [&](CURLUPart p, unsigned flags) -> std::optional<std::string> {
        char* out = nullptr;
        if (curl_url_get(u.get(), p, &out, flags) != CURLUE_OK) return std::nullopt;
        std::string v = out;
        curl_free(out);
        return v;
    };
    UrlParts parts;
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    // With the default filled in, an https address without a port yields "443" and so compares
    // equal to one that spells out :443.
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    parts.scheme = *scheme;
    parts.host = *host;
    parts.port = *port;
    parts.path = part(CURLUPART_PATH, 0).value_or("/");
    parts.query = part(CURLUPART_QUERY, 0).value_or("");
    // The user part would let an address look like ours while naming another.
    if (part(CURLUPART_USER, 0)) return std::nullopt;
    return parts;
}

// Expects the path without its query. A leading "//" is refused because a URL parser may read what
// follows as a host name.
bool plain_path(std::string_view path) {
    if (path.empty() || path[0] != '/' || path.substr(0, 2) == "//") return false;
    for (char c : path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == '#' || c == 0x7f) return false;
    // Dot segments, also percent-encoded, would be resolved by whoever parses
    // the address next.
    size_t start = 1;
    // The bound includes path.size() because after a final slash `start` equals the size, which
    // substr still accepts as an empty segment. For "/a/%2E%2e" the segments are "a" and "%2E%2e";
    // the second matches "%2e%2e" regardless of case, so the path is refused.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        auto seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        for (std::string_view dots : {".", "..", "%2e", ".%2e", "%2e.", "%2e%2e"})
            if (seg.size() == dots.size() && ::strncasecmp(seg.data(), dots.data(), seg.size()) == 0) return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

}  // namespace

Result<Release> parse_feed(std::string_view body, std::string_view target) {
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) return Error(kBadFeed);
    const Json& j = *parsed;
    const Json* where = &j;
    // A non-null `platforms` is decisive: when it has no object for the target the feed is
    // refused, even if `url` and `signature` also stand at the top. Null counts as absent.
    if (const Json* platforms = find_field(j, "platforms"); platforms && !platforms->is_null()) {
        const Json* entry = platforms->is_object() ? find_field(*platforms, target) : nullptr;
        if (!entry || !entry->is_object())
            return Error(std::string(kBadFeed) + " (geen versie voor " + std::string(target) + ")");
        where = entry;
    }
    // `v` has two layers: the outer one fails when the field is not text, the inner one is empty
    // when the field is missing. A missing optional field becomes an empty string.
    auto get = [&](const Json& obj, const char* key, bool required) -> Result<std::string> {
        auto v = opt_text(obj, key);
        if (!v) return Error(std::string(kBadFeed) + " (" + key + " is geen tekst)");
        if (!*v) {
            if (required) return Error(std::string(kBadFeed) + " (" + key + " ontbreekt)");
            return std::string();
        }
        return **v;
    };
    Release r;
    MQ_TRY(r.version, get(j, "version", true));
    MQ_TRY(r.notes, get(j, "notes", false));
    MQ_TRY(r.pub_date, get(j, "pub_date", false));
    // Both come from the same object, so a signature is never paired with the url of another
    // entry.
    MQ_TRY(r.url, get(*where, "url", true));
    MQ_TRY(r.signature, get(*where, "signature", true));
    return r;
}

std::string feed_address(std::string_view proxy_base, std::string_view target) {
    std::string address = std::string(proxy_base) + "/api/v1/updates/{{target}}/latest.json";
    const std::string placeholder = "{{target}}";
    // The find cannot miss, because the literal holding the placeholder was appended just above.
    address.replace(address.find(placeholder), placeholder.size(), target);
    return address;
}

Result<std::string> archive_address(std::string_view url, std::string_view proxy_base,
                                    const std::vector<std::string>& dorv_origins) {
    // Only the part before '?' is tested as a path; the url is then appended whole, query
    // included.
    if (!url.empty() && url[0] == '/') {
        if (!plain_path(url.substr(0, url.find('?')))) return Error(kForeignUrl);
        return std::string(proxy_base) + std::string(url);
    }
    auto parts = split_url(url);
    if (!parts || parts->scheme != "https") return Error(kForeignUrl);
    bool ours = false;
    for (const auto& origin : dorv_origins) {
        // An origin that does not parse simply matches nothing. Host names compare without regard
        // to case, and the port must be equal too.
        auto o = split_url(origin);
        ours = ours || (o && o->scheme == "https" && ::strcasecmp(o->host.c_str(), parts->host.c_str()) == 0 &&
                        o->port == parts->port);
    }
    if (!ours || !plain_path(parts->path)) return Error(kForeignUrl);
    // Scheme, host and port are dropped here: they served only to prove the origin, and the
    // request itself goes to the proxy.
    std::string out = std::string(proxy_base) + parts->path;
    if (!parts->query.empty()) out += "?" + parts->query;
    return out;
}

}  // namespace morquel::updates
