#pragma once
// The one log file: "[date][time][source][LEVEL] message", UTC, Info and above.
// Writers only queue the line; a background thread writes it, so an audio or
// I/O thread never waits on the disk.
#include <filesystem>
#include <string>
#include <string_view>

namespace morquel::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::uintmax_t kMaxFileBytes = 2 * 1024 * 1024;

// Opens (or creates) "<dir>/<name>.log". Before this, records are dropped.
void open(const std::filesystem::path& dir, std::string_view name = "morquel-client");
// Waits until every queued record is on disk.
void flush();
void close();

void write(Level level, std::string_view source, std::string_view message);
// The line as written to the file, without its newline (for tests).
std::string format_line(long long unix_seconds, std::string_view source, Level level, std::string_view message);

inline void error(std::string_view src, std::string_view msg) { write(Level::Error, src, msg); }
inline void warn(std::string_view src, std::string_view msg) { write(Level::Warn, src, msg); }
inline void info(std::string_view src, std::string_view msg) { write(Level::Info, src, msg); }
inline void debug(std::string_view src, std::string_view msg) { write(Level::Debug, src, msg); }

// The sources the app's parts write under: one name a part, however many files
// it has.
namespace source {
inline constexpr const char* kApp = "morquel_client";
inline constexpr const char* kAudio = "morquel_client::audio";
inline constexpr const char* kBridge = "morquel_client::bridge";
inline constexpr const char* kCommands = "morquel_client::commands";
inline constexpr const char* kNotities = "morquel_client::notities";
inline constexpr const char* kPairing = "morquel_client::pairing";
inline constexpr const char* kProxy = "morquel_client::proxy";
inline constexpr const char* kRecorder = "morquel_client::recorder";
inline constexpr const char* kRecovery = "morquel_client::herstel";
inline constexpr const char* kSync = "morquel_client::sync";
inline constexpr const char* kUpdates = "morquel_client::updates";
inline constexpr const char* kVault = "morquel_client::vault";
inline constexpr const char* kWindow = "morquel_client::window";
}  // namespace source

}  // namespace morquel::log
