#pragma once
// The native command bridge: commands by exact name, arguments from one JSON
// object under their camelCase keys, each run as a task of its own, answered
// exactly once with a JSON value or a Dutch text.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"
#include "lib/shell/app_state.hpp"

namespace morquel {

using Reply = std::function<void(Result<Json>)>;

struct CommandSpec {
    std::string name;
    bool blocking = false;  // runs on the blocking pool instead of a task thread
    std::function<Result<Json>(App&, const Json& args)> run;
    // Takes a byte list (a file) among its arguments: the bridge hands it over
    // as bytes read in place instead of a JSON array.
    bool reads_bytes = false;
};

class CommandTable {
public:
    void add(CommandSpec spec);
    const CommandSpec* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, CommandSpec, std::less<>> specs_;
};

// Every command built so far; each subsystem adds its own.
const CommandTable& command_table();

// False when the name is not a command (the bridge refuses it). Never blocks.
bool dispatch(App& app, std::string_view name, Json args, Reply reply);
// Runs a command on the calling thread (tests, and the tasks themselves).
Result<Json> run_command(App& app, const CommandSpec& spec, const Json& args);

// Argument readers; their errors are the bridge's "invalid args" text.
Error arg_error(std::string_view key, std::string_view command, const std::string& message);
Result<std::string> arg_text(const Json& args, std::string_view command, std::string_view key);
Result<std::optional<std::string>> arg_opt_text(const Json& args, std::string_view command, std::string_view key);
Result<Json> arg_object(const Json& args, std::string_view command, std::string_view key);
Result<std::vector<std::uint8_t>> arg_bytes(const Json& args, std::string_view command, std::string_view key);
// A byte list read in place: the binary value the bridge's message reader made
// of it, or (from a plain JSON array) a copy.
struct ByteArg {
    const std::vector<std::uint8_t>* in_place = nullptr;
    std::vector<std::uint8_t> copy;
    std::span<const std::uint8_t> view() const { return in_place ? *in_place : copy; }
};
Result<ByteArg> arg_byte_view(const Json& args, std::string_view command, std::string_view key);

// Registration functions of the subsystems (each in its own module).
void register_shell_commands(CommandTable& t);
void register_pairing_commands(CommandTable& t);
void register_recording_commands(CommandTable& t);
void register_queue_commands(CommandTable& t);
void register_notes_commands(CommandTable& t);
void register_update_commands(CommandTable& t);
void register_sync_commands(CommandTable& t);
void register_export_commands(CommandTable& t);
void register_clipboard_commands(CommandTable& t);

}  // namespace morquel
