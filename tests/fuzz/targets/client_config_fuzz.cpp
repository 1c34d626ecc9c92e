// config.json as the app reads it from its data folder.
#include "lib/connection/client_config.hpp"
#include "support/round_trip.hpp"

using namespace morquel;

// Goes by way of a scratch folder because load_client_config takes a folder, not text. An input it
// refuses ends the run there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto dir = fuzz::scratch_dir() / "config";
    std::filesystem::create_directories(dir);
    fuzz::put_scratch_file("config/config.json", fuzz::as_text(data, size));
    auto config = load_client_config(dir);
    if (!config) return 0;
    // Asked before the stability check, whose callbacks overwrite config.json: both answers must
    // come from the same input file.
    MQ_FUZZ_CHECK(is_device_paired(dir) == !config->base_url.empty());
    fuzz::check_written_form_is_stable(
        *config,
        [&](const std::string& text) {
            fuzz::put_scratch_file("config/config.json", text);
            return load_client_config(dir);
        },
        [&](const ClientConfig& c) {
            MQ_FUZZ_CHECK(save_client_config(c, dir).ok());
            return fuzz::read_whole(dir / "config.json");
        });
    return 0;
}
