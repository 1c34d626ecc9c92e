/*
 * Runs one blocking HTTP exchange per call on a fresh libcurl easy handle, while DNS results, TLS
 * sessions and open connections live on in a share handle that copies of a client hold together. A
 * builder becomes a fixed State once; sending reads that State, sets the options, performs the
 * transfer and collects the outcome before the handle goes. Callbacks fill the response and stop
 * it at the body cap. A failed transfer returns flags derived from the libcurl code, OpenSSL's
 * verification result and the timings, while an HTTP error status is an ordinary answer.
 */
#include "lib/connection/https_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>
#include <mutex>

#include "lib/base/ascii.hpp"
#include "lib/base/version.hpp"
#include "lib/connection/server_cert.hpp"
#include "lib/connection/tls_settings.hpp"

namespace morquel {

namespace {

// libcurl's global set-up has to be finished before other calls use it. With call_once, clients
// built at the same moment on several threads wait for the single run.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Decides TransportError::tls. A failed peer verification is on the list, so a host name mismatch
// sets both tls and name_mismatch, and callers have to test the narrower flag first.
bool is_tls_code(CURLcode c) {
    switch (c) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT: return true;
        default: return false;
    }
}

}  // namespace

// A client's fixed settings plus the connection cache its requests share.
struct HttpsClient::State {
    ClientBuilder builder;
    std::string roots;  // the PEM blob handed to libcurl
    CURLSH* share = nullptr;
    // One mutex per kind of shared data, indexed by libcurl's own enum value, so a thread using
    // the DNS cache does not hold up one that needs the connections.
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    // The cleanup can still call share_lock and share_unlock with this object as user data. That
    // works because the destructor's body runs before the mutexes are destroyed.
    ~State() {
        if (share) curl_share_cleanup(share);
    }
};

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HttpsClient::State*>(user)->locks[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<HttpsClient::State*>(user)->locks[data].unlock();
}

// Lets OpenSSL check the host name as well as libcurl, so that a certificate
// for another host is reported as its own verification result.
CURLcode on_ssl_ctx(CURL*, void* ctx, void* user) {
    const auto* host = static_cast<const std::string*>(user);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(ctx));
    // Serves as the test for a literal address, since it gives null for a name. Addresses are
    // matched against a certificate's IP entries and names against its DNS entries, so each needs
    // its own setter. The parsed value is only a probe and is freed at once.
    if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host->c_str())) {
        ASN1_OCTET_STRING_free(ip);
        X509_VERIFY_PARAM_set1_ip_asc(param, host->c_str());
    } else {
        // The failed parse can leave an entry in this thread's OpenSSL error queue, which the
        // coming handshake could take for its own error.
        ERR_clear_error();
        // Refuses a wildcard that fills only part of a label, such as w*, while a label that is
        // just * can still match.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host->c_str(), host->size());
    }
    return CURLE_OK;
}

// Uses libcurl's own URL parser, so that the name given to OpenSSL is the one libcurl reads from
// the URL. A URL that does not parse gives an empty string, and send then leaves on_ssl_ctx out.
std::string url_host(const std::string& url) {
    std::string host;
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
            host = h;
            curl_free(h);
        }
    }
    curl_url_cleanup(u);
    // libcurl returns an IPv6 host with its brackets, but OpenSSL's address parser wants it bare:
    // [::1] becomes ::1.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

struct BodySink {
    std::string* body;
    std::size_t max;
    bool overflow = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    // The body never grows past max, so the subtraction cannot wrap. With a max of 10 and 8 bytes
    // held, a chunk of 2 still fits, while a chunk of 3 is dropped whole.
    if (size * n > sink->max - sink->body->size()) {
        sink->overflow = true;
        return 0;  // libcurl ends the transfer at once
    }
    sink->body->append(data, size * n);
    return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* headers = static_cast<std::vector<HttpHeader>*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();  // a new answer (after 100 Continue, say) starts afresh
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Only the first colon splits the line, so later ones stay in the value. The blank line
        // that ends the headers has no colon and adds nothing.
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        headers->push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    // Any other count would make libcurl abort the transfer, so skipped lines are reported as
    // handled too.
    return size * n;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, name)) return true;
    return false;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, name)) return h.value;
    return std::nullopt;
}

// Picks the largest unit that divides the cap evenly, so the number is never rounded: 1572864
// gives 1536 KiB, and 1500 stays in bytes.
std::string body_too_large_text(std::size_t max_body) {
    std::string size = max_body % (1u << 20) == 0   ? std::to_string(max_body >> 20) + " MiB"
                       : max_body % (1u << 10) == 0 ? std::to_string(max_body >> 10) + " KiB"
                                                    : std::to_string(max_body) + " bytes";
    return "het antwoord is groter dan " + size + " en is afgebroken";
}

void set_client_user_agent(ClientBuilder& builder) { builder.user_agent = kUserAgent; }

Result<HttpsClient> build_client(const ClientBuilder& builder) {
    global_init();
    auto state = std::make_shared<HttpsClient::State>();
    state->builder = builder;
    // libcurl gets the certificates rewritten from our own strict reading, never
    // the text itself, whose extra lines OpenSSL might also take as certificates.
    for (const auto& pem : builder.root_pems) {
        MQ_TRY(auto trusted, trusted_ca_pem(pem));
        state->roots += trusted;
    }
    // A client that must verify but has no roots at all could not complete a TLS connection, so
    // building it fails here. The first-contact client passes because it does not verify.
    if (!builder.builtin_roots && builder.verify_certificates && state->roots.empty())
        return Error("geen vertrouwde certificaten");
    state->share = curl_share_init();
    if (!state->share) return Error("libcurl kon geen gedeelde verbindingen opzetten");
    curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    // The lock callbacks get a raw pointer. It stays valid because State sits on the heap behind
    // the shared_ptr and cleans up the share handle itself before it goes.
    curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get());
    curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    HttpsClient client;
    client.state_ = std::move(state);
    return client;
}

Result<HttpsClient> build_pinned_client(std::string_view ca_pem) {
    ClientBuilder b;
    set_client_user_agent(b);
    b.system_proxy = false;
    // Left on, libcurl's default certificates would be trusted beside the given CA.
    b.builtin_roots = false;
    b.root_pems = {std::string(ca_pem)};
    b.request_timeout = tls::kPinnedRequestLimit;
    b.connect_timeout = tls::kPinnedConnectLimit;
    return build_client(b).context("gepinde client bouwen");
}

// No connect limit is set here, so the request limit also bounds the time spent connecting.
Result<HttpsClient> build_first_contact_client() {
    ClientBuilder b;
    set_client_user_agent(b);
    b.system_proxy = false;
    b.verify_certificates = false;
    b.request_timeout = tls::kFirstContactRequestLimit;
    return build_client(b).context("TOFU-client bouwen");
}

Result<HttpResponse> HttpsClient::send(const HttpRequest& request) const {
    // A default-constructed HttpsClient has no State; only build_client fills it in.
    if (!state_) return Error("de HTTPS-client is niet gebouwd");
    const State& s = *state_;
    const ClientBuilder& b = s.builder;
    CURL* c = curl_easy_init();
    if (!c) return Error("libcurl kon geen verzoek opzetten");

    HttpResponse response;
    // Has to outlive the transfer, because on_ssl_ctx gets its address and reads it when a TLS
    // connection is set up.
    const std::string host = url_host(request.url);
    curl_slist* headers = nullptr;
    for (const auto& h : request.headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        headers = curl_slist_append(headers, line.c_str());
    }
    // libcurl would add "Expect: 100-continue" to larger bodies; the Dorv
    // gets the body straight away.
    headers = curl_slist_append(headers, "Expect:");
    // A body sent through CURLOPT_POSTFIELDS would get libcurl's form type;
    // raw audio is no form, and a peer that honours the type may refuse it.
    if (!has_header(request.headers, "Content-Type")) headers = curl_slist_append(headers, "Content-Type:");

    // libcurl writes its message here during the transfer. As a local of this method, the buffer
    // can still be read after the handle is cleaned up.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Limits the handle to these two schemes, since libcurl may also support others, such as file.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process
    // while requests run on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SHARE, s.share);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, b.user_agent.empty() ? nullptr : b.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (!b.system_proxy) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");  // also ignores the *_proxy variables
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    }

    if (!b.verify_certificates) {
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!b.builtin_roots) {
            // Without clearing these, the system's bundle stays trusted beside the blob.
            curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
        }
        if (!host.empty()) {
            curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
            curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &host);
        }
        if (!s.roots.empty()) {
            // CURL_BLOB_COPY makes libcurl take its own copy, so the blob may go out of scope
            // before the transfer starts.
            curl_blob blob{const_cast<char*>(s.roots.data()), s.roots.size(), CURL_BLOB_COPY};
            curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
        }
    }

    // A request's own limit wins even when it is 0: the optional then holds a value, so the
    // client's limit is not used, and libcurl reads 0 as no limit.
    auto limit = request.timeout ? request.timeout : b.request_timeout;
    if (limit) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));
    if (request.low_speed) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->period.count()));
    }
    if (b.connect_timeout)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(b.connect_timeout->count()));

    const std::string& m = request.method;
    if (m == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // Methods other than GET and HEAD use libcurl's POST path, and the custom name then
        // replaces the word on the request line. A PUT is thus sent as a POST that is called PUT.
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps only this pointer, so the body must stay unchanged until the transfer
        // ends. The explicit size lets it contain zero bytes, at which libcurl would otherwise
        // stop counting.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        if (m != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    if ((m == "GET" || m == "HEAD") && !request.body.empty()) {
        // Setting a body switches libcurl to POST, so the method's name is put back below.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    // An announced length past the cap stops before any body is read; a body
    // without one (chunked, or a lying peer) is cut where it passes the cap.
    BodySink sink{&response.body, request.max_body};
    if (m != "HEAD")  // a HEAD answer announces a body it never sends
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);

    const CURLcode rc = curl_easy_perform(c);
    long verify_result = 0;
    // These values belong to the handle and have to be read before it is cleaned up, also after a
    // failure.
    curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify_result);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    // A kept connection stood already; a new one stands once its TLS
    // handshake is done (over plain HTTP, once TCP connected).
    curl_off_t connected_us = 0, handshake_us = 0;
    long new_connections = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_us);
    curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &handshake_us);
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &new_connections);
    const bool tls_url = request.url.rfind("https:", 0) == 0;
    // An https request that times out after TCP connected but before the handshake ended has
    // handshake_us at 0, so it does not count as established. Over plain HTTP the same moment
    // does.
    const bool established = new_connections == 0 || (tls_url ? handshake_us > 0 : connected_us > 0);
    // libcurl does not copy the header list, so it can be freed only once the transfer is over.
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);

    if (rc != CURLE_OK) {
        TransportError kind;
        kind.curl_code = rc;
        kind.timeout = rc == CURLE_OPERATION_TIMEDOUT;
        kind.resolve = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY;
        kind.connect = rc == CURLE_COULDNT_CONNECT;
        kind.established = established;
        kind.tls = is_tls_code(rc);
        // libcurl has one code for every failed verification. OpenSSL's result, prepared by
        // on_ssl_ctx, separates a certificate for another host from one that is not trusted.
        kind.name_mismatch = rc == CURLE_PEER_FAILED_VERIFICATION && (verify_result == X509_V_ERR_HOSTNAME_MISMATCH ||
                                                                      verify_result == X509_V_ERR_IP_ADDRESS_MISMATCH);
        // The first code comes from an announced length past the cap, the second from on_body. The
        // overflow flag is needed because a write error by itself does not say that the cap was
        // passed.
        kind.too_large = rc == CURLE_FILESIZE_EXCEEDED || (rc == CURLE_WRITE_ERROR && sink.overflow);
        if (kind.too_large) return Error::of_kind(body_too_large_text(request.max_body), kind);
        // The buffer stays empty when libcurl has no details, and the fixed text for the code is
        // used then.
        std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        return Error::of_kind(std::move(text), kind);
    }
    // A status such as 404 or 500 also arrives here, so callers have to check it themselves.
    return response;
}

}  // namespace morquel
