/*
 * Holds the user-facing text of each sync outcome and finds that text again in an error chain.
 * sync_error copies the text into the error when it is made, while sync_kind_text asks the kind
 * itself.
 */
#include "sync/sync_errors.hpp"

namespace morquel {

std::string TeGroot::text() const {
    return "de opname is te lang voor deze Dorv (413) — hij blijft lokaal bewaard, maar wordt niet "
           "automatisch verstuurd";
}
std::string Revoked::text() const { return "koppeling verbroken (401) — apparaat opnieuw koppelen"; }
std::string GeenChunkPad::text() const { return "deze Dorv kent nog geen chunk-upload (404)"; }
std::string GesprekOnbekend::text() const { return "de Dorv kent dit gesprek niet (meer)"; }
std::string NotitieConflict::text() const { return "de notities op de Dorv zijn intussen gewijzigd (409)"; }
std::string OpnieuwBeginnen::text() const {
    return "spoor is omlaag geresampled; de upload begint opnieuw onder een nieuw gesprek";
}
std::string AndereDorv::text() const { return "opname hoort bij een andere Dorv — wacht op bevestiging"; }
std::string Geweigerd::text() const { return "de Dorv weigert deze opname: " + reason; }

// The search is by the common base, so the virtual text() picks the wording. SpoorBeschadigd does
// not derive from SyncMarker, so a chain with only that kind gives nothing.
std::optional<std::string> sync_kind_text(const Error& error) {
    if (const auto* k = error.find<SyncMarker>()) return k->text();
    return std::nullopt;
}

}  // namespace morquel
