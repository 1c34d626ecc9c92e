/*
 * Pairs the device in two steps: candidate addresses are asked in turn for their certificate, and
 * the first one whose certificate matches the typed check code gets the pairing code, over a
 * client pinned to that certificate. Only an Onbereikbaar error moves on to the next address.
 * After a good claim the certificate, the device token and config.json are stored in that order,
 * and then the proxy starts. Unpairing stops the proxy first, then drops the token and both files.
 */
#include "pairing/pairing.hpp"

#include <mutex>

#include <boost/beast/http/status.hpp>

#include "lib/base/ascii.hpp"
#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/connection/client_config.hpp"
#include "lib/connection/connection_errors.hpp"
#include "lib/connection/device_token.hpp"
#include "lib/connection/https_client.hpp"
#include "lib/connection/server_address.hpp"
#include "lib/connection/server_cert.hpp"
#include "lib/shell/setup.hpp"
#include "pairing/pair_answers.hpp"
#include "proxy/start_proxy.hpp"

namespace morquel {
namespace {

constexpr const char* kRecordingBusy = "Er loopt een opname — koppelen kan zodra die is afgerond.";
constexpr const char* kAlreadyPaired =
    "Dit apparaat is al gekoppeld aan een Dorv. Ontkoppel het eerst en koppel daarna opnieuw.";
constexpr const char* kHttpsOnly =
    "Koppelen kan alleen over een beveiligde verbinding (https). Controleer het adres van de Dorv.";
constexpr const char* kCheckCodeEmpty =
    "Vul het controlegetal in dat de Dorv bij de koppelcode toont. Zonder dat getal kan de app niet vaststellen "
    "dat hij met jóuw Dorv praat, en gaat de koppelcode niet de draad op.";
constexpr const char* kCheckCodeShort =
    "Het controlegetal is te kort — het bestaat uit 20 tekens (bv. A1B2C-3D4E5-F6A7B-8C9D0). Toont de Dorv er "
    "maar 12, werk dan eerst de Dorv bij.";
constexpr const char* kNoSuitableDorv =
    "Op dit adres antwoordt geen Dorv die het controlegetal ondersteunt. Controleer het adres, of werk de Dorv "
    "bij — koppelen zonder controlegetal kan niet meer, omdat de koppelcode dan over een onbeveiligde verbinding "
    "zou gaan.";
constexpr const char* kOldDorv =
    "Deze Dorv toont nog het korte controlegetal (oudere versie). Werk eerst de Dorv bij — deze app koppelt "
    "alleen nog met het controlegetal van 20 tekens.";
constexpr const char* kMismatch =
    "Het controlegetal komt NIET overeen met deze Dorv. Stop met koppelen en waarschuw je beheerder — mogelijk "
    "zit er iets tussen jou en de Dorv.";
constexpr const char* kOtherCertificate =
    "De Dorv gaf bij het koppelen een ander certificaat terug dan zojuist geverifieerd. Koppeling afgebroken — "
    "waarschuw je beheerder.";
constexpr const char* kCertificateNotCovered =
    "Het certificaat van deze Dorv bevat meer dan het controlegetal dekt. De app vertrouwt het niet en heeft de "
    "koppelcode niet verstuurd. Koppel opnieuw; gebeurt dit weer, stop dan met koppelen en waarschuw je "
    "beheerder — mogelijk zit er iets tussen jou en de Dorv.";
// The 1 MiB named here is kPairAnswerLimit, 1 << 20 bytes; the two change together.
constexpr const char* kAnswerTooLarge =
    "Op dit adres kwam een antwoord van meer dan 1 MiB terug; zo antwoordt geen Dorv bij het koppelen. "
    "Controleer het adres van de Dorv.";
// Twenty hexadecimal digits cover 80 bits of the fingerprint. The bound holds for the typed code
// and for the length the Dorv announces.
constexpr std::size_t kMinCheckDigits = 20;
// Pairing answers are a certificate and a few fields.
constexpr std::size_t kPairAnswerLimit = std::size_t{1} << 20;

// Two pairings at once would both claim and both save; the second is refused.
std::mutex& pair_lock() {
    static std::mutex m;
    return m;
}

std::string trim_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The rule every address that will carry the pairing code or the token passes.
bool secure_address(std::string_view a) { return a.size() >= 8 && a.substr(0, 8) == "https://"; }

// The cast is needed because isxdigit is undefined for negative values, which bytes of non-ASCII
// text can be.
std::size_t count_hex(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += std::isxdigit(static_cast<unsigned char>(c)) != 0;
    return n;
}

// 404 gives "404 Not Found"; a code that Beast has no name for gives the number alone, such as
// "599".
std::string status_text(long status) {
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    std::string r(reason.data(), reason.size());
    if (r.empty() || r == "<unknown-status>") return std::to_string(status);
    return std::to_string(status) + " " + r;
}

// The kind, not the text, is what pair_device looks at to decide whether the next address may be
// tried.
Error unreachable(std::string text) { return Error::of_kind(std::move(text), Onbereikbaar{}); }

// Fetches the certificate over a connection nothing vouches for yet (no
// secret goes with it) and proves it against the check code.
Result<std::string> probe_candidate(const std::string& address, const std::string& check_code) {
    if (count_hex(check_code) < kMinCheckDigits) return Error(kCheckCodeShort);
    MQ_TRY(auto client, build_first_contact_client());
    HttpRequest req;
    req.url = address + "/api/v1/pair/ca";
    req.max_body = kPairAnswerLimit;
    // No answer, an oversized one, a status outside 2xx and a body that is no offer all count as
    // unreachable, so a wrong server address can still be followed by the relay.
    auto res = client.send(req);
    if (!res) {
        const auto* t = res.error().find<TransportError>();
        if (t && t->too_large) return unreachable(kAnswerTooLarge);
        return unreachable(describe_connect_error(res.error()));
    }
    if (res->status < 200 || res->status > 299) return unreachable(kNoSuitableDorv);
    auto offer = parse_ca_offer(res->body);
    if (!offer) return unreachable(kNoSuitableDorv);
    // A length that is absent or below 20, such as 12, means the Dorv shows a code too short to
    // compare. This ends the pairing instead of moving on.
    if (!offer->check_code_length || *offer->check_code_length < kMinCheckDigits) return Error(kOldDorv);
    auto& ca = offer->ca_cert;
    // The typed digits must equal the start of the fingerprint: 20 typed are held against its
    // first 20, 24 against its first 24, so extra digits make the test stricter. More digits than
    // the fingerprint has are a mismatch.
    auto digits = check_code_digits(check_code);
    if (digits.size() < kMinCheckDigits) return Error(kCheckCodeShort);
    auto fingerprint = fingerprint_certificate(ca);
    if (fingerprint.size() < digits.size() || fingerprint.compare(0, digits.size(), digits) != 0)
        return Error(kMismatch);
    // The check code vouches only for the lines the fingerprint hashes; a text
    // with more in it could slip in a certificate of someone else.
    if (auto certs = ca_certificates(ca); !certs) {
        log::warn(log::source::kPairing,
                  "koppelen: certificaat van " + address + " geweigerd: " + certs.error().full());
        return Error(kCertificateNotCovered);
    }
    return std::move(ca);
}

}  // namespace

// "A1B2C-3D4E5-F6A7B-8C9D0" becomes "a1b2c3d4e5f6a7b8c9d0". Other characters are dropped without
// an error, letters past F too, so typing O for 0 makes the result a digit shorter.
std::string check_code_digits(std::string_view typed) {
    std::string out;
    for (char c : typed)
        if (std::isxdigit(static_cast<unsigned char>(c))) out += ascii_lower(c);
    return out;
}

// Nothing is stored until the claim has been accepted and its certificate checked, so a refusal
// before that leaves the device as it was.
Result<Json> pair_device(App& app, const PairArgs& args) {
    auto& state = *app.state;
    MQ_CHECK(second_instance_guard(state.is_primary));
    // A second call does not wait but is refused. The lock is held until return, through the
    // network calls and the writes.
    std::unique_lock<std::mutex> busy(pair_lock(), std::try_to_lock);
    if (!busy.owns_lock()) return Error(kPairBusyText);
    if (is_recording_active(app)) return Error(kRecordingBusy);

    const std::string code(trim_white_space(args.code));
    const std::string device_name(trim_white_space(args.device_name));
    const std::string check_code = args.fingerprint.value_or("");
    if (is_device_paired(state.data_dir)) return Error(kAlreadyPaired);

    std::optional<std::string> base, relay;
    if (args.base_url) {
        std::string b(trim_white_space(*args.base_url));
        if (!b.empty()) base = b;
    }
    // With just "/" typed the relay becomes an empty text that still counts as a candidate and
    // fails the https test, instead of quietly giving way to the default address.
    if (args.relay_url) {
        std::string r(trim_white_space(*args.relay_url));
        if (!r.empty()) relay = trim_trailing_slashes(r);  // only slashes: present, but empty
    }

    // The order matters: the typed server address goes before the relay, and the default is used
    // only when neither is given. The combined error text in the loop below relies on it.
    std::vector<std::string> candidates;
    if (!base && !relay) {
        candidates.push_back(normalise_server_address(kDefaultDorvAddress));
    } else if (base && !relay) {
        candidates.push_back(normalise_server_address(*base));
    } else if (!base && relay) {
        candidates.push_back(*relay);
    } else {
        auto nb = normalise_server_address(*base);
        candidates.push_back(nb);
        if (!ascii_iequals(*relay, nb)) candidates.push_back(*relay);
    }
    // The whole list is checked before the first request, so one plain http address refuses the
    // pairing even when the other is https.
    for (const auto& c : candidates)
        if (!secure_address(c)) return Error(kHttpsOnly);

    // What config.json keeps: the relay as typed (no trailing "/"), and as the
    // server address the first candidate that is not the relay.
    std::optional<std::string> remembered_relay;
    if (relay) remembered_relay = *relay;
    // With server address A and relay R this gives A, also when only R answers. With the relay
    // alone no candidate differs from it, and R is kept as both.
    std::string remembered_base = candidates.front();
    for (const auto& c : candidates)
        if (!remembered_relay || c != *remembered_relay) {
            remembered_base = c;
            break;
        }

    if (trim_white_space(check_code).empty()) return Error(kCheckCodeEmpty);

    // The candidate list is never empty, so the loop either returns an error or leaves both
    // address and certificate set; the code after it reads them without a test.
    std::optional<std::string> address, verified_ca, remembered_error;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto probe = probe_candidate(candidates[i], check_code);
        if (probe) {
            address = candidates[i];
            verified_ca = std::move(*probe);
            break;
        }
        // A wrong check code, an old Dorv or a refused certificate ends the pairing here, so that
        // a next address cannot hide the warning.
        if (!probe.error().is<Onbereikbaar>()) return std::move(probe).error();
        if (i + 1 < candidates.size()) {
            log::info(log::source::kPairing, "koppelen: " + candidates[i] + " geeft geen Dorv, volgende adres");
            remembered_error = probe.error().outer();
            continue;
        }
        // Set only when an earlier address was passed over; then both reasons are shown, the
        // server address's first.
        if (remembered_error)
            return Error("In de praktijk: " + *remembered_error + " Op afstand: " + probe.error().outer());
        return Error(probe.error().outer());
    }

    const std::string route = remembered_relay && *remembered_relay == *address ? "relay" : "LAN";

    // Only now, over a connection pinned to the proven certificate, does the
    // pairing code leave the device.
    MQ_TRY(auto pinned, build_pinned_client(*verified_ca));
    HttpRequest claim_req;
    claim_req.method = "POST";
    claim_req.url = *address + "/api/v1/pair/claim";
    claim_req.headers.push_back({"Content-Type", "application/json"});
    Json body = Json::object();
    body["code"] = code;
    body["device_name"] = device_name;
    body["platform"] = "macos";
    claim_req.body = to_compact(body);
    claim_req.max_body = kPairAnswerLimit;
    auto res = pinned.send(claim_req);
    if (!res) {
        const auto* t = res.error().find<TransportError>();
        if (t && t->too_large) return Error(res.error().outer()).context("koppel-respons lezen");
        return Error(describe_connect_error(res.error()));
    }
    if (res->status < 200 || res->status > 299)
        return Error("koppelen mislukt (" + status_text(res->status) +
                     "). Controleer de code — die is 10 minuten geldig.");
    auto claim = parse_pair_claim(res->body);
    if (!claim) return std::move(claim).error().context("koppel-respons lezen");
    // The claim brings the certificate once more, and its text is what gets saved, so its PEM body
    // must equal that of the one proven by the check code.
    if (extract_pem_body(claim->ca_cert) != extract_pem_body(*verified_ca)) return Error(kOtherCertificate);
    // What is saved is what every later connection trusts: it must hold
    // nothing beside the verified certificate either.
    if (auto certs = ca_certificates(claim->ca_cert); !certs) {
        log::warn(log::source::kPairing,
                  "koppelen: certificaat in het koppelantwoord geweigerd: " + certs.error().full());
        return Error(kOtherCertificate);
    }

    // The relay from the claim will carry the device token: it is kept only
    // when it passes the same https rule as the addresses above.
    std::optional<std::string> relay_to_save = remembered_relay;
    // A typed relay wins over the one in the claim. A claimed one that is not https is logged and
    // left out, and the pairing goes on.
    if (!relay_to_save && claim->relay_url) {
        std::string r = trim_trailing_slashes(std::string(trim_white_space(*claim->relay_url)));
        if (!r.empty()) {
            if (secure_address(r))
                relay_to_save = r;
            else
                log::warn(log::source::kPairing, "koppelen: relay-adres van de Dorv overgeslagen (niet https): " + r);
        }
    }

    std::error_code ec;
    std::filesystem::create_directories(state.data_dir, ec);
    // config.json comes last and each failed step returns, so it is not written unless the
    // certificate and the token were stored.
    if (auto s = write_file_atomic(state.data_dir / kCaCertFile, claim->ca_cert); !s)
        return std::move(s).error().context("CA-cert opslaan");
    if (!app.keychain) return Error("geen sleutelbos beschikbaar").context("device-token in keychain opslaan");
    MQ_CHECK(store_device_token(*app.keychain, claim->token));
    ClientConfig cfg;
    cfg.base_url = remembered_base;
    cfg.user_id = claim->user_id;
    cfg.device_name = device_name;
    cfg.relay_url = relay_to_save;
    MQ_CHECK(save_client_config(cfg, state.data_dir));

    {
        // A start-up proxy task still under way must not install a proxy of an
        // earlier state; ours starts from the generation after this one.
        auto slot = state.proxy.lock();
        state.pairing_generation.fetch_add(1);
    }
    start_proxy(app);

    // `base_url` is the address that answered, which can differ from the saved one: with A
    // unreachable and relay R answering, this says R and "relay", while config.json keeps A as the
    // server address.
    Json answer = Json::object();
    answer["user_id"] = claim->user_id;
    answer["base_url"] = *address;
    answer["device_name"] = device_name;
    answer["route"] = route;
    return answer;
}

Status unpair_device(App& app) {
    auto& state = *app.state;
    MQ_CHECK(second_instance_guard(state.is_primary));
    stop_proxy(app);
    // Without a keychain only the cached token can be cleared.
    if (app.keychain)
        forget_device_token(*app.keychain);
    else
        cache_device_token(std::nullopt);
    if (auto s = remove_file_if_exists(state.data_dir / kClientConfigFile); !s)
        return std::move(s).error().context("koppelgegevens (config.json) wissen");
    if (auto s = remove_file_if_exists(state.data_dir / kCaCertFile); !s)
        return std::move(s).error().context("CA-cert wissen");
    return {};
}

}  // namespace morquel
