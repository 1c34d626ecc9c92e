#pragma once
// Start-up: the loopback proxy exemption, the single-instance lock, the shared
// state and the background work; plus small helpers every command shares.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/error.hpp"
#include "lib/shell/app_state.hpp"

namespace morquel {

inline constexpr const char* kSecondInstanceText =
    "Morquel draait al in een ander venster. Sluit dit venster en gebruik het Morquel-icoon in "
    "het systeemvak.";

inline constexpr const char* kNoDataFolderText = "kan app-datamap niet bepalen";

// Adds "127.0.0.1", "localhost" and "::1" to NO_PROXY/no_proxy (call while single-threaded).
void extend_no_proxy();
// The pure rule behind it: the new value for a given NO_PROXY / no_proxy.
std::string no_proxy_value(const char* no_proxy_upper, const char* no_proxy_lower);

struct LockOutcome {
    std::optional<InstanceLock> lock;
    bool is_primary = true;
};
// Takes "single-instance.lock" in the folder and logs what happened.
LockOutcome take_instance_lock(const std::filesystem::path& data_dir);

// Builds AppState into app.state and starts the background work. The error ends the start.
// `lock`: the outcome of take_instance_lock when the start took it earlier
// (before its window, to hand over to a running instance); else taken here.
Status setup_app(App& app, const std::optional<std::filesystem::path>& data_dir,
                 std::optional<LockOutcome> lock = std::nullopt);

Status second_instance_guard(bool is_primary);
bool is_recording_active(const App& app);
void show_native_notification(const App& app, const std::string& body);
std::uint64_t get_unix_time_ms();
std::optional<std::string> format_optional_error(const std::optional<Error>& e);

}  // namespace morquel
