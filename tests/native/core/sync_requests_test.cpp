// The request layer of synchronisation against the stand-in Dorv: how answers
// become errors (and which kind), the retry rule, route fall-back and the URL
// and query forms the Dorv receives.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "support/sync_fixture.hpp"
#include "sync/dorv_requests.hpp"
#include "sync/retries.hpp"
#include "sync/sync_errors.hpp"
#include "sync/track_send.hpp"

namespace morquel {
namespace {

using test::sha256_hex;
using test::SyncTest;

// The base set-up is extended with a default pairing, so a test can call link() straight away.
// Tests about route order call pair() again with their own URLs before they build a link.
class SyncRequests : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        pair();
    }
    // Sets the answers for one path. The entries of the array are used up one per request: with
    // [400, "pass"] the first attempt gets the 400 and the second reaches the Dorv's own handling.
    // Even a single answer must therefore be wrapped in an array.
    void fault(const std::string& path, const Json& responses, bool prefix = false) {
        Json rule = {{prefix ? "pathPrefix" : "path", path}, {"responses", responses}};
        dorv_->add_fault(rule);
    }
    // Conversation 1 is not created by the tests that use this, so a request that gets past the
    // faults ends in a 404 from the Dorv itself.
    Status chunk_with_retries(ServerLink& l, std::uint64_t index = 0) {
        return put_chunk_with_retries(l, 1, "mic", index, "stukje", env);
    }
};

struct KindRow {
    const char* name;
    const char* request;  // "status", "complete", "create", "chunk", "notes"
    // Wrapped in a one-element array by the loop, so it answers the single request the row makes.
    Json answer;          // the fault's action
    // Compared exactly, unless it ends in "…": then only the text before that has to match,
    // because the rest is the JSON library's own wording.
    std::string full;     // the whole chain
    // Matched against the start of the marker's debug_name().
    const char* kind;     // "" for a plain message
};

// Each row plants one answer, makes one request and checks both the message and the marker kind.
// The same status can mean different things per request: a 404 with code gesprek_onbekend gives
// GesprekOnbekend on status, complete and notes, while a 404 without it gives GeenChunkPad on
// status but a plain message on complete. Likewise a 400 is a refusal on create and plain on
// complete.
TEST_F(SyncRequests, AnswersBecomeTheRightKindOrMessage) {
    // Longer than the message may quote: the matching row expects only the first 300 characters.
    const std::string long_detail(1000, 'x');
    std::string multibyte;
    // 300 characters but 600 bytes in UTF-8. The row expects all of them back, so the limit has to
    // count characters; a cut at 300 bytes would keep only half.
    for (int i = 0; i < 300; ++i) multibyte += "é";
    std::vector<KindRow> rows = {
        {"404 unknown conversation on status",
         "status",
         {{"status", 404}, {"body", {{"detail", "x"}, {"code", "gesprek_onbekend"}}}},
         "de Dorv kent dit gesprek niet (meer)",
         "GesprekOnbekend"},
        {"404 other code on status",
         "status",
         {{"status", 404}, {"body", {{"code", "other"}}}},
         "deze Dorv kent nog geen chunk-upload (404)",
         "GeenChunkPad"},
        {"404 empty body on status",
         "status",
         {{"status", 404}, {"rawBody", ""}},
         "deze Dorv kent nog geen chunk-upload (404)",
         "GeenChunkPad"},
        {"404 html on status",
         "status",
         {{"status", 404}, {"rawBody", "<html>nee</html>"}},
         "deze Dorv kent nog geen chunk-upload (404)",
         "GeenChunkPad"},
        {"404 code not a string",
         "status",
         {{"status", 404}, {"body", {{"code", 1}}}},
         "deze Dorv kent nog geen chunk-upload (404)",
         "GeenChunkPad"},
        {"404 unknown conversation on complete",
         "complete",
         {{"status", 404}, {"body", {{"code", "gesprek_onbekend"}}}},
         "de Dorv kent dit gesprek niet (meer)",
         "GesprekOnbekend"},
        {"404 Not Found on complete",
         "complete",
         {{"status", 404}, {"body", {{"detail", "Not Found"}}}},
         "Dorv gaf status 404 Not Found",
         ""},
        {"404 unknown conversation on notes",
         "notes",
         {{"status", 404}, {"body", {{"code", "gesprek_onbekend"}}}},
         "de Dorv kent dit gesprek niet (meer)",
         "GesprekOnbekend"},
        {"409 on notes",
         "notes",
         {{"status", 409}, {"body", {{"detail", "x"}}}},
         "de notities op de Dorv zijn intussen gewijzigd (409)",
         "NotitieConflict"},
        {"400 without body on create",
         "create",
         {{"status", 400}, {"rawBody", ""}},
         "de Dorv weigert deze opname: geen reden opgegeven",
         "Geweigerd"},
        {"400 with a long detail on create",
         "create",
         {{"status", 400}, {"body", {{"detail", long_detail}}}},
         "de Dorv weigert deze opname: " + std::string(300, 'x'),
         "Geweigerd"},
        {"400 with 300 multi-byte characters",
         "create",
         {{"status", 400}, {"body", {{"detail", multibyte}}}},
         "de Dorv weigert deze opname: " + multibyte,
         "Geweigerd"},
        {"400 with a list detail on create",
         "create",
         {{"status", 400}, {"body", {{"detail", Json::array({1})}}}},
         "de Dorv weigert deze opname: geen reden opgegeven",
         "Geweigerd"},
        {"400 on complete is plain",
         "complete",
         {{"status", 400}, {"body", {{"detail", "nee"}}}},
         "Dorv gaf status 400 Bad Request",
         ""},
        {"413 anywhere", "complete", {{"status", 413}}, TeGroot{}.text(), "TeGroot"},
        {"401 anywhere", "create", {{"status", 401}}, Revoked{}.text(), "Revoked"},
        {"500", "notes", {{"status", 500}}, "Dorv gaf status 500 Internal Server Error", ""},
        {"unknown 599", "status", {{"status", 599}}, "Dorv gaf status 599 <unknown status code>", ""},
        {"create answer without id",
         "create",
         {{"status", 200}, {"body", {{"id", 3}}}},
         "recordings-respons lezen: …",
         ""},
        {"status answer not JSON", "status", {{"status", 200}, {"rawBody", "ok"}}, "chunks-respons lezen: …", ""},
        {"notes answer with a negative revision",
         "notes",
         {{"status", 200}, {"body", {{"revision", -1}}}},
         "notitie-antwoord lezen: …",
         ""},
    };
    // One link serves all rows, so an error in one row, such as the 401, must not stop the next
    // rows from sending.
    auto l = link();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Several rows use the same path; a rule left from an earlier row could otherwise answer
        // this one.
        dorv_->clear_faults();
        std::string req = row.request;
        Status got;
        if (req == "status") {
            fault("/api/v1/recordings/1/tracks/mic/chunks", Json::array({row.answer}));
            auto r = fetch_received_chunks(l, 1, "mic");
            // The calls return different result types. Reducing each to a Status lets the checks
            // below serve all four.
            got = r ? Status{} : Status(r.error());
        } else if (req == "complete") {
            fault("/api/v1/recordings/1/complete", Json::array({row.answer}));
            got = complete_recording(l, 1, 1.0);
        } else if (req == "create") {
            fault("/api/v1/recordings", Json::array({row.answer}));
            auto r = create_conversation(l, {"vrij", std::nullopt, std::nullopt, std::nullopt, false});
            got = r ? Status{} : Status(r.error());
        } else {
            fault("/api/v1/conversations/1/notes", Json::array({row.answer}));
            auto r = upload_notes(l, 1, "tekst", 0);
            got = r ? Status{} : Status(r.error());
        }
        // The rows with status 200 must fail too: an id that is a number, a body that is not JSON
        // and a revision of -1 are answers the client has to reject.
        ASSERT_FALSE(got.ok());
        const auto full = got.error().full();
        // "…" takes three bytes in UTF-8, hence the 3. For "chunks-respons lezen: …" the message
        // must start with "chunks-respons lezen: ". The size check comes first because size() is
        // unsigned and would wrap around on a shorter text.
        if (row.full.size() > 3 && row.full.compare(row.full.size() - 3, 3, "…") == 0)
            EXPECT_EQ(full.rfind(row.full.substr(0, row.full.size() - 3), 0), 0u) << full;
        else
            EXPECT_EQ(full, row.full);
        // Looks for the marker base type, so a kind that no row expected is found as well, not
        // just the expected one.
        const auto* kind = got.error().find<SyncMarker>();
        if (std::string(row.kind).empty()) {
            // The streamed text is only evaluated when the check fails, and then kind is not null.
            EXPECT_EQ(kind, nullptr) << kind->debug_name();
        } else {
            // Must be an ASSERT, since the next line dereferences kind.
            ASSERT_NE(kind, nullptr);
            EXPECT_EQ(kind->debug_name().rfind(row.kind, 0), 0u) << kind->debug_name();
        }
    }
}

TEST_F(SyncRequests, AChunkIsTriedThreeTimesWithGrowingWaitsThenGivenUp) {
    auto l = link();
    fault("/api/v1/recordings/1/tracks/mic/chunks/4",
          Json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}}}));
    std::string bytes = "stukje";
    auto r = put_chunk_with_retries(l, 1, "mic", 4, bytes, env);
    ASSERT_FALSE(r.ok());
    // The outer text names the chunk and the number of attempts; the cause after the colon is the
    // answer to an attempt.
    EXPECT_EQ(r.error().full(),
              "chunk 4 van spoor mic na 3 pogingen opgegeven: Dorv gaf status 503 Service Unavailable");
    // Three attempts have two waits between them: 400 ms after the first, 800 ms after the second.
    // After the third there is nothing left to wait for.
    EXPECT_EQ(waits,
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(400), std::chrono::milliseconds(800)}));
    auto log = logged();
    for (int a = 1; a <= 3; ++a)
        EXPECT_NE(log.find("chunk 4 van spoor mic mislukte (poging " + std::to_string(a) +
                           "/3): Dorv gaf status 503 Service Unavailable"),
                  std::string::npos)
            << a;
    // Each attempt carried the same bytes and checksum.
    auto sent = requests("/api/v1/recordings/1/tracks/mic/chunks/4");
    EXPECT_EQ(sent.size(), 3u);
    // Goes through the whole log rather than only the chunk path, so this link may send nothing
    // but chunk requests here.
    for (const auto& e : dorv_->log()) EXPECT_EQ(e["headers"]["x-chunk-sha256"], sha256_hex(bytes));
}

// Both answers are final for a chunk: one request, no wait, and the marker type reaches the caller
// without a retry.
TEST_F(SyncRequests, A401OrA413EndsAtOnceWithoutWaitingOrWarning) {
    for (int status : {401, 413}) {
        SCOPED_TRACE(status);
        // Both the recorded waits and the Dorv's log would otherwise carry over from the 401 round
        // into the counts of the 413 round.
        waits.clear();
        dorv_->reset();
        auto l = link();
        fault("/api/v1/recordings/1/tracks/mic/chunks/0", Json::array({{{"status", status}}}));
        auto r = chunk_with_retries(l);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(status == 401 ? r.error().is<Revoked>() : r.error().is<TeGroot>());
        EXPECT_TRUE(waits.empty());
        EXPECT_EQ(requests().size(), 1u);
    }
    EXPECT_EQ(logged().find("mislukte (poging"), std::string::npos);
}

// Unlike on create, where a 400 becomes Geweigerd, a 400 on a chunk counts as an ordinary failed
// attempt.
TEST_F(SyncRequests, ABadRequestOnAChunkIsRetried) {
    auto l = link();
    fault("/api/v1/recordings/1/tracks/mic/chunks/0", Json::array({{{"status", 400}}, "pass"}));
    // The conversation does not exist, so the "pass" attempt is the Dorv's own 404.
    auto r = chunk_with_retries(l);
    // Three requests show that neither the 400 nor the 404 after it ended the loop early.
    EXPECT_EQ(requests().size(), 3u);
    EXPECT_NE(logged().find("chunk 0 van spoor mic mislukte (poging 1/3): Dorv gaf status 400 Bad Request"),
              std::string::npos);
    EXPECT_FALSE(r.ok());
}

TEST_F(SyncRequests, ARefusedLanFallsBackToTheRelayForTheRestOfThePass) {
    // The order of the arguments is the order of the routes: the LAN becomes index 0, the relay
    // index 1.
    pair(dorv_->lan_url(), dorv_->relay_url());
    dorv_->set_mode("lan", "refuse");
    auto l = link();
    ASSERT_EQ(l.routes.size(), 2u);
    auto first = fetch_notes(l, 1);
    ASSERT_FALSE(first.ok());
    // Either form of 404 will do. What matters is that an answer came back, which only the relay
    // could give.
    EXPECT_TRUE(first.error().is<GesprekOnbekend>() || first.error().full().find("404") != std::string::npos);
    // preferred counts from 0 and the log line below from 1, so "route 1" there is the LAN, at
    // index 0.
    EXPECT_EQ(l.preferred, 1u);
    EXPECT_NE(logged().find("route 1 niet bereikbaar, volgende route: "), std::string::npos);
    // The LAN works again from here on. If the second request still goes to the relay, that is due
    // to the remembered preference and not to another refusal.
    dorv_->set_mode("lan", "normal");
    (void)fetch_notes(l, 1);
    auto log = dorv_->log();
    // The refused LAN attempt never became a request, so only the two relay requests are logged.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["endpoint"], "relay");
    EXPECT_EQ(log[1]["endpoint"], "relay") << "later requests of the pass start at the route that worked";
    // The preference lives in the ServerLink, so a fresh link has forgotten it.
    auto next_pass = link();
    (void)fetch_notes(next_pass, 1);
    EXPECT_EQ(dorv_->log().back()["endpoint"], "lan") << "a new pass starts at the LAN again";
}

// A 500 is an answer, so the route works. Fall-back is for routes that could not be reached, and
// the error goes to the caller as it is.
TEST_F(SyncRequests, AnErrorStatusOnTheLanDoesNotTryTheRelay) {
    pair(dorv_->lan_url(), dorv_->relay_url());
    // Tied to the endpoint instead of a path, so a request through the relay would not get this
    // 500 and would show up as a second log entry.
    dorv_->add_fault({{"endpoint", "lan"}, {"responses", Json::array({{{"status", 500}}})}});
    auto l = link();
    auto r = fetch_notes(l, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Dorv gaf status 500 Internal Server Error");
    ASSERT_EQ(dorv_->log().size(), 1u);
    EXPECT_EQ(dorv_->log()[0]["endpoint"], "lan");
}

// A time-out counts as unreachable here because the Dorv cannot have acted on a request it never
// received; sending it again over the relay cannot carry it out twice.
TEST_F(SyncRequests, ATimeOutBeforeTheConnectionStoodTriesTheRelay) {
    // "silent" accepts TCP and never answers the TLS handshake: the connect
    // limit runs out before any byte of the request went out.
    pair(dorv_->url("silent"), dorv_->relay_url());
    auto l = link();
    auto r = fetch_notes(l, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Dorv gaf status 404 Not Found") << "answered by the relay";
    EXPECT_EQ(l.preferred, 1u);
    EXPECT_NE(logged().find("route 1 niet bereikbaar, volgende route: "), std::string::npos);
}

TEST_F(SyncRequests, EveryRouteRefusingGivesTheLastConnectionErrorUnderTheContext) {
    pair(dorv_->lan_url(), dorv_->relay_url());
    dorv_->set_mode("lan", "refuse");
    dorv_->set_mode("relay", "refuse");
    auto l = link();
    auto r = fetch_notes(l, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full().rfind("notities ophalen: ", 0), 0u) << r.error().full();
    // The context is put around the transport error without replacing it, so callers can still
    // find the type in the chain.
    EXPECT_NE(r.error().find<TransportError>(), nullptr);
    // With no routes there is no connection error to pass on; a fixed text takes its place under
    // the same context.
    ServerLink none = link();
    none.routes.clear();
    auto n = fetch_notes(none, 1);
    EXPECT_EQ(n.error().full(), std::string("notities ophalen: ") + kNoRouteText);
}

TEST_F(SyncRequests, ARouteWithATrailingSlashGetsOneSlashBeforeThePath) {
    pair(dorv_->lan_url() + "/");
    auto l = link();
    (void)fetch_notes(l, 5);
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/v1/conversations/5/notes"}));
    EXPECT_EQ(join_route("https://d:1", "/api/v1/x"), "https://d:1/api/v1/x");
    EXPECT_EQ(join_route("https://d:1//", "/api/v1/x"), "https://d:1/api/v1/x");
}

// A whole number keeps its decimal (60.0 is sent as "60.0", not "60"), and 12.345 arrives without
// rounding.
TEST_F(SyncRequests, DurationsAndHeadersAsTheDorvReceivesThem) {
    auto l = link();
    for (auto [value, text] :
         std::vector<std::pair<double, std::string>>{{0.0, "0.0"}, {60.0, "60.0"}, {12.345, "12.345"}}) {
        SCOPED_TRACE(text);
        // Recording 9 is not created here, so the result of the call is ignored; only the request
        // as received counts. Clearing makes log[0] the request of this round.
        dorv_->clear_log();
        (void)complete_recording(l, 9, value);
        auto log = dorv_->log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["query"]["duration_sec"], text);
        const auto& h = log[0]["headers"];
        EXPECT_EQ(h["authorization"], "Bearer " + dorv_->token());
        EXPECT_EQ(h["user-agent"], "MorquelClient/1.2.4");
        EXPECT_FALSE(h.contains("x-morquel-versie"));
    }
}

// Audio bodies and the empty completion carry no content type at all: libcurl's
// default form type would make a Dorv or proxy that honours it read PCM as a
// form (the stand-in Dorv refuses one there). Only the JSON bodies say JSON.
TEST_F(SyncRequests, OnlyJsonBodiesCarryAContentType) {
    auto l = link();
    dorv_->clear_log();
    // A real conversation is needed: the rows below use its id and must succeed, not merely be
    // sent.
    auto cid = create_conversation(l, {"intake", std::string("Titel"), std::nullopt, std::nullopt, true});
    ASSERT_TRUE(cid.ok()) << cid.error().full();
    EXPECT_EQ(dorv_->log()[0]["headers"]["content-type"], "application/json");
    struct Row {
        const char* name;
        std::function<Status()> send;
        const char* method;
        // Empty means the header must be absent altogether, not present with an empty value.
        std::optional<std::string> type;
    };
    const std::string piece(70000, '\x01');
    // The lambdas capture by reference and run only in the loop below, so l, cid and piece have to
    // outlive the table.
    std::vector<Row> rows = {
        {"chunk", [&] { return put_chunk(l, *cid, "mic", 0, piece, sha256_hex(piece)); }, "PUT", std::nullopt},
        {"whole track", [&] { return put_whole_track(l, *cid, "system", piece); }, "PUT", std::nullopt},
        {"complete", [&] { return complete_recording(l, *cid, 4.0); }, "POST", std::nullopt},
        {"notes", [&] { return upload_notes(l, *cid, "notitie", 0).ok() ? Status{} : Error("notities"); }, "PUT",
         "application/json"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dorv_->clear_log();
        auto s = row.send();
        EXPECT_TRUE(s.ok()) << s.error().full();
        auto log = dorv_->log();
        // Exactly one request per row, so log[0] is certain to be the one that row sent.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["method"], row.method);
        const auto& h = log[0]["headers"];
        if (row.type)
            EXPECT_EQ(h.value("content-type", ""), *row.type);
        else
            EXPECT_FALSE(h.contains("content-type")) << h.dump();
    }
}

}  // namespace
}  // namespace morquel
