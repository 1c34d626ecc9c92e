// A notes folder's meta.json.
#include "notities/notitie_meta.hpp"
#include "support/round_trip.hpp"

using namespace morquel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto dir = fuzz::scratch_dir() / "notities";
    std::filesystem::create_directories(dir);
    fuzz::put_scratch_file("notities/meta.json", fuzz::as_text(data, size));
    // Reads the folder's meta.json, so the input has to be in place first. A refusal is a fine
    // outcome; an accepted meta must also be writable.
    auto meta = parse_notes_meta(dir);
    if (!meta) return 0;
    fuzz::check_written_form_is_stable(
        *meta,
        [&](const std::string& text) {
            fuzz::put_scratch_file("notities/meta.json", text);
            return parse_notes_meta(dir);
        },
        [&](const NotitieMeta& m) {
            // A failed write stops here, before the old file could be read back as the new form.
            MQ_FUZZ_CHECK(write_notes_meta(dir, m).ok());
            return fuzz::read_whole(dir / "meta.json");
        });
    return 0;
}
