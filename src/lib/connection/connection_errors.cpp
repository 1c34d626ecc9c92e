/*
 * Turns the error of a failed connection into one Dutch sentence that a user can act on. The typed
 * flags of a TransportError decide when the error carries one. Otherwise the texts of the whole
 * error chain are joined, lower-cased and searched for known markers, with a general text as the
 * last resort.
 */
#include "lib/connection/connection_errors.hpp"

#include <initializer_list>

#include "lib/base/ascii.hpp"
#include "lib/connection/https_client.hpp"
#include "lib/connection/server_address.hpp"

namespace morquel {

std::string refused_text() {
    return std::string(
               "De Dorv is niet bereikbaar op dit adres. Controleer of de Dorv aanstaat en of het adres klopt — "
               "inclusief het poortnummer, meestal :8443 (bijvoorbeeld ") +
           kDefaultDorvAddress + ").";
}

namespace {

bool contains_any(const std::string& text, std::initializer_list<const char*> markers) {
    for (const char* m : markers)
        if (text.find(m) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string describe_connect_error(const Error& error) {
    std::string text;
    for (const auto& link : error.links()) {
        if (!text.empty()) text += " | ";
        text += link.text;
    }
    text = ascii_lower(text);

    if (const auto* t = error.find<TransportError>()) {
        if (t->timeout) return kTimeoutText;
        // A name mismatch also sets the tls flag, so it must be tested first or the user would get
        // the general TLS text.
        if (t->name_mismatch) return kCertificateNameText;
        if (t->tls) return kTlsText;
        if (t->resolve) return kNotFoundText;
        if (t->connect) return refused_text();
        return kGeneralConnectText;
    }
    // Goes before the next test, because such a message often holds the word "certificate" too.
    if (contains_any(text, {"not valid for name", "notvalidforname"})) return kCertificateNameText;
    if (contains_any(text, {"certificate", "tls", "ssl"})) return kTlsText;
    if (contains_any(text, {"dns error", "nodename", "failed to lookup"})) return kNotFoundText;
    if (contains_any(text, {"connection refused"})) return refused_text();
    return kGeneralConnectText;
}

}  // namespace morquel
