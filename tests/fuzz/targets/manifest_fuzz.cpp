// A vault folder's manifest.json.
#include "support/round_trip.hpp"
#include "sync/manifest.hpp"
#include "sync/pending_item.hpp"

using namespace morquel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto m = parse_manifest(fuzz::as_text(data, size));
    if (!m) return 0;
    fuzz::check_written_form_is_stable(
        *m, [](const std::string& text) { return parse_manifest(text); }, manifest_to_text);
    // Track files become paths inside the vault folder: never anything else.
    for (const auto& t : m->tracks) {
        const std::filesystem::path file(t.file);
        MQ_FUZZ_CHECK(file.filename() == file);
        MQ_FUZZ_CHECK(t.file != "." && t.file != "..");
    }
    (void)pending_item_to_json(summarise_manifest(*m));
    return 0;
}
