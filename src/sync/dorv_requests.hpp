#pragma once
// The request layer of synchronisation: one request over the server link's
// routes (falling back to the next route only when no connection came about),
// the status rules, the Dorv's error bodies, the wire records and the endpoints.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"
#include "lib/connection/https_client.hpp"
#include "lib/connection/server_link.hpp"
#include "sync/recording_meta.hpp"

namespace morquel {

inline constexpr const char* kNoRouteText = "geen route naar de Dorv bekend — opnieuw koppelen";
inline constexpr const char* kNoReasonText = "geen reden opgegeven";
inline constexpr std::size_t kRefusalReasonChars = 300;

// One request before it is addressed: the path under the route URL and what goes with it.
struct DorvRequest {
    std::string method;
    std::string path;                 // "/api/v1/..." (query included)
    std::string_view body;            // the caller keeps it alive
    std::vector<HttpHeader> headers;  // besides the bearer token
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<LowSpeedLimit> low_speed;
};

// The route URL followed by the path, without doubling the "/" between them.
std::string join_route(std::string_view route_url, std::string_view path);

// The first answer of any status, over the routes from the preferred one on.
// `context` wraps a sending failure.
Result<HttpResponse> send_over_routes(ServerLink& link, const DorvRequest& request, const std::string& context);

// Carried by the plain "Dorv gaf status ..." message, for the few callers that
// act on one status (a 409 on completion).
struct DorvStatus : ErrorKind {
    long status = 0;
};

// Nothing for 2xx; TeGroot, Revoked or "Dorv gaf status {code} {reason}".
Status check_response_status(long status);
// "404 Not Found"; an unknown code gets "<unknown status code>".
std::string status_line(long status);

bool detect_unknown_conversation(const HttpResponse& response);
std::optional<std::string> read_error_detail(std::string_view body);
std::string default_refusal_reason(const std::optional<std::string>& detail);
// The reason a refusal (400) body gives, cut to kRefusalReasonChars characters.
std::string refusal_reason(std::string_view body);

// The shortest decimal that reads back as the same double, ".0" on whole numbers.
std::string format_duration_sec(double seconds);

// --- wire records -------------------------------------------------------------

struct RecordingCreateBody {
    std::string ctype;
    std::optional<std::string> title, goal, participants;
    bool consent = false;
};
RecordingCreateBody create_body_from_meta(const RecordingMeta& meta);
Json recording_create_body_to_json(const RecordingCreateBody& b);

struct NotesAntwoord {
    std::string text;
    std::uint64_t revision = 0;
};
Result<NotesAntwoord> notes_antwoord_from_json(const Json& j);
Result<std::vector<std::uint64_t>> chunks_resp_from_json(const Json& j);
Result<std::int64_t> recording_start_resp_from_json(const Json& j);

// --- endpoints ------------------------------------------------------------------

Result<std::int64_t> create_conversation(ServerLink& link, const RecordingCreateBody& body);
Result<std::vector<std::uint64_t>> fetch_received_chunks(ServerLink& link, std::int64_t cid, const std::string& track);
Status put_chunk(ServerLink& link, std::int64_t cid, const std::string& track, std::uint64_t index,
                 std::string_view bytes, const std::string& sha256_hex);
Status put_whole_track(ServerLink& link, std::int64_t cid, const std::string& track, std::string_view bytes);
Status complete_recording(ServerLink& link, std::int64_t cid, double duration_sec);
Result<std::uint64_t> upload_notes(ServerLink& link, std::int64_t cid, const std::string& text,
                                   std::uint64_t expected_revision);
Result<NotesAntwoord> fetch_notes(ServerLink& link, std::int64_t cid);

// A single-body upload has no whole-request limit; it gives up only when
// less than this many bytes per second moved for this long.
inline constexpr LowSpeedLimit kSingleBodyLowSpeed{1024, std::chrono::seconds(60)};

}  // namespace morquel
