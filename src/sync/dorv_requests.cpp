/*
 * Turns an endpoint call into a DorvRequest, sends it over the server link's routes and maps the
 * answer to a value or a typed error. The endpoint functions at the end build path, headers and
 * body and hand them to send_over_routes, which returns an answer of whatever status. They then
 * pick out the statuses with a meaning of their own before the common check handles the rest, and
 * parse a body only after that. The ServerLink is the shared state: its routes and token are read,
 * its preferred route is updated.
 */
#include "sync/dorv_requests.hpp"

#include <boost/beast/http/status.hpp>

#include "lib/base/log.hpp"
#include "sync/sync_errors.hpp"

namespace morquel {
namespace {

// Only a failure to set the connection up moves on to the next route: once
// the request may have reached the Dorv, sending it elsewhere could repeat it.
bool is_connect_failure(const Error& e) {
    const auto* t = e.find<TransportError>();
    if (!t) return false;
    // A timeout before the connection stood moves on; the same timeout after it does not.
    return t->connect || t->resolve || t->tls || (t->timeout && !t->established);
}

std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so in valid text the cut falls
        // before a lead byte and splits no character: with n = 2, "één" (five bytes) is cut at
        // byte 4 to "éé".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == n) return text.substr(0, i);
        ++chars;
    }
    return text;
}

std::optional<Json> parse_body(std::string_view body) {
    auto j = parse_json(body);
    if (!j) return std::nullopt;
    return std::move(*j);
}

Result<Json> read_answer(const HttpResponse& res, const char* context) { return parse_json(res.body).context(context); }

Error status_error(long status) {
    DorvStatus kind;
    kind.status = status;
    return Error::of_kind("Dorv gaf status " + status_line(status), kind);
}

std::string cid_text(std::int64_t cid) { return std::to_string(cid); }

// Splits a 404 in two: a body with the code gesprek_onbekend becomes GesprekOnbekend, another 404
// a plain status error. Other statuses follow the common rules.
Status check_with_unknown_conversation(const HttpResponse& res) {
    if (res.status == 404) {
        if (detect_unknown_conversation(res)) return sync_error(GesprekOnbekend{});
        return status_error(404);
    }
    return check_response_status(res.status);
}

Json notes_put_body(const std::string& text, std::uint64_t expected) {
    Json j = Json::object();
    j["text"] = text;
    j["expected_revision"] = expected;
    return j;
}

// The request keeps only a view of `body`, so the caller must hold the string in a variable that
// outlives the sending; a temporary would leave the view dangling.
DorvRequest json_request(std::string method, std::string path, const std::string& body) {
    DorvRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = body;
    r.headers.push_back({"Content-Type", "application/json"});
    return r;
}

}  // namespace

std::string join_route(std::string_view route_url, std::string_view path) {
    // A route stored as "https://dorv:8443/" would otherwise give "//api/v1/...",
    // which a Dorv answers with 404 and the upload would take for an old Dorv.
    while (!route_url.empty() && route_url.back() == '/' && !path.empty() && path.front() == '/')
        route_url.remove_suffix(1);
    return std::string(route_url) + std::string(path);
}

Result<HttpResponse> send_over_routes(ServerLink& link, const DorvRequest& request, const std::string& context) {
    const std::size_t n = link.routes.size();
    // Must come before the modulo below, which would divide by zero.
    if (n == 0) return Error(kNoRouteText).context(context);
    // The remainder brings a preferred index beyond the list back into it. With three routes and
    // preferred 2 the order tried is 2, 0, 1.
    const std::size_t start = link.preferred % n;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t index = (start + i) % n;
        HttpRequest req;
        req.method = request.method;
        req.url = join_route(link.routes[index], request.path);
        req.headers.push_back({"Authorization", "Bearer " + link.device_token});
        for (const auto& h : request.headers) req.headers.push_back(h);
        req.body.assign(request.body.data(), request.body.size());
        req.timeout = request.timeout;
        req.low_speed = request.low_speed;
        auto res = link.client.send(req);
        if (res) {
            // An answer of whatever status, even a 500, shows that the route works, so the next
            // request starts here.
            link.preferred = index;
            return res;
        }
        // The last route does not move on: its failure is the one returned, with the context.
        if (is_connect_failure(res.error()) && i + 1 < n) {
            log::warn(log::source::kSync, "route " + std::to_string(index + 1) +
                                              " niet bereikbaar, volgende route: " + res.error().outer());
            continue;
        }
        return std::move(res).error().context(context);
    }
    return Error(kNoRouteText).context(context);  // not reached: the last route returns above
}

std::string status_line(long status) {
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    std::string r(reason.data(), reason.size());
    // Beast also names a few codes of single vendors; those have no standard phrase.
    const bool vendor_code = status == 444 || status == 499 || status == 599;
    if (r.empty() || r == "<unknown-status>" || vendor_code) r = "<unknown status code>";
    return std::to_string(status) + " " + r;
}

// Success is 200 to 299 alone, so redirects fail as well. 413 and 401 get kinds of their own; the
// rest carry their number in DorvStatus.
Status check_response_status(long status) {
    if (status >= 200 && status <= 299) return {};
    if (status == 413) return sync_error(TeGroot{});
    if (status == 401) return sync_error(Revoked{});
    return status_error(status);
}

// A body that is no JSON, is no object or has no string under "code" answers false, so a 404 with,
// say, an HTML page is not taken for an unknown conversation.
bool detect_unknown_conversation(const HttpResponse& response) {
    auto j = parse_body(response.body);
    if (!j || !j->is_object()) return false;
    auto it = j->find("code");
    return it != j->end() && it->is_string() && it->get<std::string>() == "gesprek_onbekend";
}

std::optional<std::string> read_error_detail(std::string_view body) {
    auto j = parse_body(body);
    if (!j || !j->is_object()) return std::nullopt;
    auto it = j->find("detail");
    if (it == j->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string default_refusal_reason(const std::optional<std::string>& detail) {
    return detail ? *detail : std::string(kNoReasonText);
}

std::string refusal_reason(std::string_view body) {
    return first_chars(default_refusal_reason(read_error_detail(body)), kRefusalReasonChars);
}

std::string format_duration_sec(double seconds) { return Json(seconds).dump(); }

RecordingCreateBody create_body_from_meta(const RecordingMeta& meta) {
    return {meta.ctype, meta.title, meta.goal, meta.participants, meta.consent};
}

Json recording_create_body_to_json(const RecordingCreateBody& b) {
    Json j = Json::object();
    j["ctype"] = b.ctype;
    j["title"] = opt_json(b.title);
    j["goal"] = opt_json(b.goal);
    j["participants"] = opt_json(b.participants);
    j["consent"] = b.consent;
    return j;
}

Result<NotesAntwoord> notes_antwoord_from_json(const Json& j) {
    MQ_CHECK(require_object(j));
    NotesAntwoord a;
    // An absent text reads as empty and an absent revision as 0.
    MQ_TRY(auto text, opt_text(j, "text"));
    a.text = text.value_or("");
    MQ_TRY(auto revision, opt_u64(j, "revision"));
    a.revision = revision.value_or(0);
    return a;
}

Result<std::vector<std::uint64_t>> chunks_resp_from_json(const Json& j) {
    MQ_CHECK(require_object(j));
    const Json* v = find_field(j, "received");
    // A missing list is an error and not an empty one: empty would say that no chunk has arrived
    // yet.
    if (!v || !v->is_array()) return Error("veld received ontbreekt of is geen lijst");
    std::vector<std::uint64_t> out;
    for (const auto& e : *v) {
        MQ_TRY(auto n, as_u64(e));
        out.push_back(n);
    }
    return out;
}

Result<std::int64_t> recording_start_resp_from_json(const Json& j) {
    MQ_CHECK(require_object(j));
    return req_i64(j, "conversation_id");
}

Result<std::int64_t> create_conversation(ServerLink& link, const RecordingCreateBody& body) {
    const std::string text = to_compact(recording_create_body_to_json(body));
    auto req = json_request("POST", "/api/v1/recordings", text);
    MQ_TRY(auto res, send_over_routes(link, req, "gesprek aanmaken"));
    // Handled before the common check, which would reduce a 400 to its status and lose the reason
    // in the body.
    if (res.status == 400) return sync_error(Geweigerd{refusal_reason(res.body)});
    MQ_CHECK(check_response_status(res.status));
    MQ_TRY(auto j, read_answer(res, "recordings-respons lezen"));
    return recording_start_resp_from_json(j).context("recordings-respons lezen");
}

Result<std::vector<std::uint64_t>> fetch_received_chunks(ServerLink& link, std::int64_t cid, const std::string& track) {
    DorvRequest req;
    req.method = "GET";
    req.path = "/api/v1/recordings/" + cid_text(cid) + "/tracks/" + track + "/chunks";
    MQ_TRY(auto res, send_over_routes(link, req, "ontvangen chunks opvragen (" + track + ")"));
    // A 404 has two meanings here: with the code gesprek_onbekend the Dorv does not know the
    // conversation, without it the chunk path itself is taken to be absent.
    if (res.status == 404) {
        if (detect_unknown_conversation(res)) return sync_error(GesprekOnbekend{});
        return sync_error(GeenChunkPad{});
    }
    MQ_CHECK(check_response_status(res.status));
    MQ_TRY(auto j, read_answer(res, "chunks-respons lezen"));
    return chunks_resp_from_json(j).context("chunks-respons lezen");
}

// The checksum is sent as given and not computed here, so it must belong to exactly these bytes. A
// 404 comes back as a plain status error, without the look at the body that fetch_received_chunks
// takes.
Status put_chunk(ServerLink& link, std::int64_t cid, const std::string& track, std::uint64_t index,
                 std::string_view bytes, const std::string& sha256_hex) {
    DorvRequest req;
    req.method = "PUT";
    req.path = "/api/v1/recordings/" + cid_text(cid) + "/tracks/" + track + "/chunks/" + std::to_string(index);
    req.body = bytes;
    req.headers.push_back({"X-Chunk-SHA256", sha256_hex});
    MQ_TRY(auto res,
           send_over_routes(link, req, "chunk " + std::to_string(index) + " van spoor " + track + " versturen"));
    return check_response_status(res.status);
}

Status put_whole_track(ServerLink& link, std::int64_t cid, const std::string& track, std::string_view bytes) {
    DorvRequest req;
    req.method = "PUT";
    req.path = "/api/v1/recordings/" + cid_text(cid) + "/tracks/" + track;
    req.body = bytes;
    // A long track cannot cross a slow link within the client's whole-request
    // limit; give up on a stalled transfer instead.
    req.timeout = std::chrono::milliseconds(0);
    req.low_speed = kSingleBodyLowSpeed;
    MQ_TRY(auto res, send_over_routes(link, req, "spoor " + track + " versturen (single-body)"));
    return check_response_status(res.status);
}

Status complete_recording(ServerLink& link, std::int64_t cid, double duration_sec) {
    DorvRequest req;
    req.method = "POST";
    // The duration travels in the query and the request has no body; 90 seconds gives
    // "duration_sec=90.0".
    req.path = "/api/v1/recordings/" + cid_text(cid) + "/complete?duration_sec=" + format_duration_sec(duration_sec);
    MQ_TRY(auto res, send_over_routes(link, req, "opname afronden"));
    return check_with_unknown_conversation(res);
}

Result<std::uint64_t> upload_notes(ServerLink& link, std::int64_t cid, const std::string& text,
                                   std::uint64_t expected_revision) {
    const std::string body = to_compact(notes_put_body(text, expected_revision));
    auto req = json_request("PUT", "/api/v1/conversations/" + cid_text(cid) + "/notes", body);
    MQ_TRY(auto res, send_over_routes(link, req, "notities versturen"));
    // Caught before the common check, so that a clash over expected_revision arrives as
    // NotitieConflict and not as a plain status error.
    if (res.status == 409) return sync_error(NotitieConflict{});
    MQ_CHECK(check_with_unknown_conversation(res));
    MQ_TRY(auto j, read_answer(res, "notitie-antwoord lezen"));
    MQ_TRY(auto a, notes_antwoord_from_json(j).context("notitie-antwoord lezen"));
    return a.revision;
}

// Unlike in upload_notes, a 404 is a plain status error here, whatever its body says.
Result<NotesAntwoord> fetch_notes(ServerLink& link, std::int64_t cid) {
    DorvRequest req;
    req.method = "GET";
    req.path = "/api/v1/conversations/" + cid_text(cid) + "/notes";
    MQ_TRY(auto res, send_over_routes(link, req, "notities ophalen"));
    MQ_CHECK(check_response_status(res.status));
    MQ_TRY(auto j, read_answer(res, "notitie-antwoord lezen"));
    return notes_antwoord_from_json(j).context("notitie-antwoord lezen");
}

}  // namespace morquel
