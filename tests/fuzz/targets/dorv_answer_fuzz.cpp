// The Dorv's answers as the client reads them. The first byte picks the
// answer (chunk status, notes, new conversation, an error body, the pairing
// certificate offer, the pairing claim, a status code); the rest is its body.
#include "lib/base/utf8.hpp"
#include "lib/connection/server_cert.hpp"
#include "pairing/pair_answers.hpp"
#include "support/fuzz_input.hpp"
#include "sync/dorv_requests.hpp"

using namespace morquel;

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so "é", stored as C3
// A9, counts once.
size_t code_points(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

void chunk_status(std::string_view body) {
    auto j = parse_json(body);
    if (!j) return;
    auto received = chunks_resp_from_json(*j);
    if (!received) return;
    const Json& list = (*j)["received"];
    MQ_FUZZ_CHECK(list.size() == received->size());
    // Comparing as Json, entry by entry, catches a value that was changed, narrowed or moved while
    // being read.
    for (size_t i = 0; i < list.size(); ++i) MQ_FUZZ_CHECK(list[i] == Json((*received)[i]));
}

void error_body(std::string_view body) {
    HttpResponse res;
    res.status = 404;
    res.body = std::string(body);
    const bool unknown = detect_unknown_conversation(res);
    auto j = parse_json(body);
    // Holds one way: a body with this code need not be detected, but a detection without it fails.
    MQ_FUZZ_CHECK(!unknown || (j && (*j)["code"] == "gesprek_onbekend"));
    const auto detail = read_error_detail(body);
    const std::string reason = refusal_reason(body);
    MQ_FUZZ_CHECK(code_points(reason) <= kRefusalReasonChars);
    MQ_FUZZ_CHECK(is_valid_utf8(reason));
    // An empty reason is allowed just when the body has a detail that is itself empty; with no
    // detail at all the fixed text stands in.
    MQ_FUZZ_CHECK(!reason.empty() || (detail && detail->empty()));
    if (detail)
        MQ_FUZZ_CHECK(detail->starts_with(reason));
    else
        MQ_FUZZ_CHECK(reason == kNoReasonText);
}

}  // namespace

// The first byte counts modulo 7, so 3, 10 and 17 all pick the error body. An empty input has no
// such byte and is skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view body = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0: chunk_status(body); break;
        case 1:
            if (auto j = parse_json(body)) (void)notes_antwoord_from_json(*j);
            break;
        case 2:
            if (auto j = parse_json(body)) (void)recording_start_resp_from_json(*j);
            break;
        case 3: error_body(body); break;
        case 4:
            if (auto offer = parse_ca_offer(body)) {
                MQ_FUZZ_CHECK(fingerprint_certificate(offer->ca_cert).size() == 64);
                (void)ca_certificates(offer->ca_cert);
            }
            break;
        case 5:
            if (auto claim = parse_pair_claim(body)) (void)extract_pem_body(claim->ca_cert);
            break;
        case 6: {
            long status = 0;
            // Up to eight bytes, high byte first: 01 94 becomes 0x194, which is 404. The shift is
            // done unsigned because eight bytes can reach the sign bit of a 64-bit long; a status
            // that ends up negative must be refused like any other outside 200 to 299.
            for (size_t i = 0; i < std::min<size_t>(body.size(), 8); ++i)
                status = static_cast<long>(static_cast<unsigned long>(status) << 8 | static_cast<uint8_t>(body[i]));
            auto s = check_response_status(status);
            MQ_FUZZ_CHECK(s.ok() == (status >= 200 && status <= 299));
            MQ_FUZZ_CHECK(status_line(status).starts_with(std::to_string(status) + " "));
            break;
        }
    }
    return 0;
}
