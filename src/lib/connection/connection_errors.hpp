#pragma once
// Failed connections to the Dorv, worded for people (pairing reports these).
#include <string>

#include "lib/base/error.hpp"

namespace morquel {

inline constexpr const char* kTimeoutText =
    "De Dorv reageerde niet (time-out). Controleer of de Dorv aanstaat en probeer het opnieuw.";
inline constexpr const char* kCertificateNameText =
    "De Dorv is bereikbaar, maar zijn beveiligingscertificaat hoort niet bij dit adres. Vraag je beheerder om "
    "een nieuw koppelbericht, of kies 'Liever handmatig invullen' met het adres op afstand.";
inline constexpr const char* kTlsText =
    "De beveiligde verbinding met de Dorv kon niet worden opgezet. Controleer het adres, of vraag je beheerder "
    "om hulp.";
inline constexpr const char* kNotFoundText =
    "Het adres van de Dorv is niet gevonden op dit netwerk. Controleer of het adres klopt en of dit apparaat op "
    "hetzelfde (wifi-)netwerk zit als de Dorv.";
inline constexpr const char* kGeneralConnectText =
    "De verbinding met de Dorv lukte niet. Controleer het adres en probeer het opnieuw.";
// "De Dorv is niet bereikbaar op dit adres. ... (bijvoorbeeld <default address>)."
std::string refused_text();

// The first matching text, in this order: time-out, certificate for another
// host, TLS, name not found, no connection, anything else. A failure from the
// HTTPS clients is told by its libcurl code (TransportError); any other error
// by the markers in its lower-cased chain.
std::string describe_connect_error(const Error& error);

}  // namespace morquel
