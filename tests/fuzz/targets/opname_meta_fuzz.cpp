// The working folder's meta.json that crash recovery reads back.
#include "support/round_trip.hpp"
#include "sync/recording_meta.hpp"

using namespace morquel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto meta = parse_opname_meta(fuzz::as_text(data, size));
    if (!meta) return 0;
    fuzz::check_written_form_is_stable(
        *meta, [](const std::string& text) { return parse_opname_meta(text); },
        [](const OpnameMeta& m) { return to_compact(opname_meta_to_json(m)); });
    // What the recorder itself writes into the folder.
    const auto dir = fuzz::scratch_dir() / "opname";
    std::filesystem::create_directories(dir);
    MQ_FUZZ_CHECK(write_recording_meta(dir, meta->meta, meta->started_at).ok());
    auto written = parse_opname_meta(fuzz::read_whole(dir / kWorkingMetaName));
    MQ_FUZZ_CHECK(written.ok());
    MQ_FUZZ_CHECK(*written == *meta);
    return 0;
}
