#pragma once
// The outcomes of synchronisation that callers must tell apart: each a type of
// its own, found anywhere in an error chain with Error::find<K>() / is<K>().
// Their texts are what the user reads; their debug names are for developers.
#include <optional>
#include <string>

#include "lib/base/error.hpp"

namespace morquel {

// Common ground of the kinds, so "some sync kind" can be found in a chain.
struct SyncMarker : ErrorKind {
    virtual std::string text() const = 0;
    virtual std::string debug_name() const = 0;
};

// 413 on any request.
struct TeGroot final : SyncMarker {
    std::string text() const override;
    std::string debug_name() const override { return "TeGroot"; }
};
// 401 on any request: the pairing was revoked.
struct Revoked final : SyncMarker {
    std::string text() const override;
    std::string debug_name() const override { return "Revoked"; }
};
// A 404 on the chunk status that is not the unknown-conversation answer.
struct GeenChunkPad final : SyncMarker {
    std::string text() const override;
    std::string debug_name() const override { return "GeenChunkPad"; }
};
// A 404 whose body says {"code":"gesprek_onbekend"}.
struct GesprekOnbekend final : SyncMarker {
    std::string text() const override;
    std::string debug_name() const override { return "GesprekOnbekend"; }
};
// 409 on the notes upload.
struct NotitieConflict final : SyncMarker {
    std::string text() const override;
    std::string debug_name() const override { return "NotitieConflict"; }
};
// A track needs resampling for a conversation this upload did not create.
struct OpnieuwBeginnen final : SyncMarker {
    std::string text() const override;
    std::string debug_name() const override { return "OpnieuwBeginnen"; }
};
// The recording was made for another Dorv than the paired one.
struct AndereDorv final : SyncMarker {
    std::string text() const override;
    std::string debug_name() const override { return "AndereDorv"; }
};
// A track's vault file does not decrypt whole: its first `intact` bytes do,
// of which `keep` make a sound beginning (a WAV cut at a whole frame; 0: none).
struct SpoorBeschadigd final : ErrorKind {
    std::uint64_t intact = 0;
    std::uint64_t keep = 0;
    SpoorBeschadigd(std::uint64_t i, std::uint64_t k) : intact(i), keep(k) {}
};

// 400 on the conversation creation, with the Dorv's reason.
struct Geweigerd final : SyncMarker {
    std::string reason;
    explicit Geweigerd(std::string r) : reason(std::move(r)) {}
    std::string text() const override;
    std::string debug_name() const override { return "Geweigerd(\"" + reason + "\")"; }
};

// An error whose innermost link is the kind, with the kind's text.
template <class K>
Error sync_error(K kind) {
    std::string text = kind.text();
    return Error::of_kind(std::move(text), std::move(kind));
}

// The text of the first sync kind in the chain (what a block reason shows),
// nothing when the chain holds none.
std::optional<std::string> sync_kind_text(const Error& error);

}  // namespace morquel
