/*
 * Performs one blocking HTTP request with libcurl and collects the answer in an HttpResult.
 * http_call() sets up the handle and passes a Ctx to both callbacks; during the transfer
 * on_header() fills the header list and on_body() the body. The lookup methods then compare names
 * in lower case, while the list itself keeps the spelling that was received.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <cctype>

namespace morquel::test {
namespace {

std::string lower(std::string_view s) {
    std::string o(s);
    // tolower is undefined for negative values, which a plain char above 127 can have, hence the
    // cast.
    for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
}

// Holds plain pointers to the caller's request and the result being built; both outlive the
// transfer because curl_easy_perform blocks.
struct Ctx {
    const HttpCall* call;
    HttpResult* res;
};

size_t on_body(char* data, size_t size, size_t n, void* p) {
    auto* c = static_cast<Ctx*>(p);
    std::string_view piece(data, size * n);
    c->res->body.append(piece);
    // A count other than the one curl passed in makes it abort with a write error. The refused
    // piece is already in the body by then.
    if (c->call->on_data && !c->call->on_data(piece)) return 0;
    return size * n;
}

// curl calls this once per header line. "Content-Type: text/html\r\n" is stored as "Content-Type"
// and "text/html"; the blank line that ends the headers has no colon and is skipped.
size_t on_header(char* data, size_t size, size_t n, void* p) {
    auto* c = static_cast<Ctx*>(p);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        c->res->headers.clear();  // a new answer (after a 100 Continue)
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        auto v = line.substr(colon + 1);
        auto b = v.find_first_not_of(" \t");
        // A value of nothing but blanks is stored as an empty string.
        c->res->headers.emplace_back(line.substr(0, colon), b == std::string::npos ? "" : v.substr(b));
    }
    return size * n;
}

}  // namespace

std::optional<std::string> HttpResult::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return std::nullopt;
}

std::size_t HttpResult::header_count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& [k, v] : headers) n += lower(k) == lower(name);
    return n;
}

std::vector<std::string> HttpResult::header_names() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) out.push_back(lower(k));
    return out;
}

HttpResult http_call(const HttpCall& call) {
    HttpResult res;
    Ctx ctx{&call, &res};
    CURL* c = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : call.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
    // The star matches every host, so proxy variables in the environment have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // With only a custom method name curl would wait for the body that a HEAD answer announces but
    // never sends.
    if (call.method == "HEAD")
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, call.timeout_ms);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ctx);
    if (call.http10) curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    if (call.body) {
        // curl does not copy this data, so call.body must stay alive until the transfer ends. The
        // explicit size lets the body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    }
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    CURLcode rc = curl_easy_perform(c);
    // curl does not fill the buffer for every error, so the general text for the code is the
    // fallback.
    if (rc != CURLE_OK) res.error = err[0] ? err : curl_easy_strerror(rc);
    // Read after a failure too; the status is 0 when no answer came.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return res;
}

}  // namespace morquel::test
