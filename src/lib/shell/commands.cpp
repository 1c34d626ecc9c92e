/*
 * Looks commands up by exact name, runs them as tasks and reads typed values out of their argument
 * object. dispatch finds the spec in the static table, packs it with the arguments and the reply
 * into one task, and picks where that task runs. run_command sits between the task and the command
 * and turns exceptions into error results. The argument readers share find_field and the error
 * builders here, so a command can return a reader's error unchanged.
 */
#include "lib/shell/commands.hpp"

#include <exception>

#include "lib/base/log.hpp"
#include "lib/base/runtime.hpp"

namespace morquel {
namespace {

Error invalid_args(std::string_view key, std::string_view command, const std::string& msg) {
    return arg_error(key, command, msg);
}

Error missing_key(std::string_view key, std::string_view command) {
    return invalid_args(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
}

// Describes the offending value for an error text. Scalars show their value, arrays and objects
// only their kind, which keeps a long list out of the message; a binary value ends in the default
// case.
std::string json_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// For key "tekst" of notify_native holding 5 the full text is: invalid args `tekst` for command
// `notify_native`: invalid type: integer `5`, expected a string.
Error wrong_type(std::string_view key, std::string_view command, const Json& v, const char* want) {
    return invalid_args(key, command, "invalid type: " + json_kind(v) + ", expected " + want);
}

}  // namespace

Error arg_error(std::string_view key, std::string_view command, const std::string& message) {
    return Error("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + message);
}

// A second spec under the same name replaces the first.
void CommandTable::add(CommandSpec spec) {
    auto name = spec.name;
    specs_[name] = std::move(spec);
}

const CommandSpec* CommandTable::find(std::string_view name) const {
    auto it = specs_.find(name);
    return it == specs_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [k, _] : specs_) out.push_back(k);
    return out;
}

// An error the command returns passes through as it is. For a std::exception the detail goes to
// the log and the caller gets only the general text.
Result<Json> run_command(App& app, const CommandSpec& spec, const Json& args) {
    try {
        return spec.run(app, args);
    } catch (const std::exception& e) {
        log::error("morquel_client::commands", "opdracht " + spec.name + " faalde onverwacht: " + e.what());
        return Error("interne fout in " + spec.name + "; probeer het opnieuw of herstart Morquel");
    } catch (...) {
        return Error("interne fout in " + spec.name + "; probeer het opnieuw of herstart Morquel");
    }
}

// When this returns false, reply has not been called and the caller must answer.
bool dispatch(App& app, std::string_view name, Json args, Reply reply) {
    const CommandSpec* spec = command_table().find(name);
    if (!spec) return false;
    // Commands such as is_paired dereference app.state without a check, so none may run before
    // setup_app has set it.
    if (!app.state) {
        reply(Error("Morquel is nog aan het opstarten; probeer het zo opnieuw"));
        return true;
    }
    // The task may outlive this call, so it owns the arguments and the reply. The spec pointer
    // stays valid because the table is static; app must outlive the task.
    auto task = [&app, spec, args = std::move(args), reply = std::move(reply)]() {
        reply(run_command(app, *spec, args));
    };
    // Without a runtime the command runs here, and the reply comes before dispatch returns.
    if (!app.runtime) {
        task();
    } else if (spec->blocking) {
        app.runtime->spawn_blocking(std::move(task));
    } else {
        app.runtime->spawn(std::move(task));
    }
    return true;
}

Result<std::string> arg_text(const Json& args, std::string_view command, std::string_view key) {
    const Json* v = find_field(args, key);
    if (!v) return missing_key(key, command);
    if (!v->is_string()) return wrong_type(key, command, *v, "a string");
    return v->get<std::string>();
}

Result<std::optional<std::string>> arg_opt_text(const Json& args, std::string_view command, std::string_view key) {
    const Json* v = find_field(args, key);
    // A missing key and an explicit null both read as no value.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return wrong_type(key, command, *v, "a string");
    return std::optional<std::string>(v->get<std::string>());
}

Result<Json> arg_object(const Json& args, std::string_view command, std::string_view key) {
    const Json* v = find_field(args, key);
    if (!v) return missing_key(key, command);
    if (!v->is_object()) return wrong_type(key, command, *v, "a map");
    return *v;
}

// The in_place pointer refers into args, so the result must not be used after args is gone.
Result<ByteArg> arg_byte_view(const Json& args, std::string_view command, std::string_view key) {
    const Json* v = find_field(args, key);
    if (v && v->is_binary()) {
        ByteArg out;
        out.in_place = &v->get_binary();
        return out;
    }
    auto copied = arg_bytes(args, command, key);
    if (!copied) return std::move(copied).error();
    ByteArg out;
    out.copy = std::move(*copied);
    return out;
}

Result<std::vector<std::uint8_t>> arg_bytes(const Json& args, std::string_view command, std::string_view key) {
    const Json* v = find_field(args, key);
    if (!v) return missing_key(key, command);
    if (v->is_binary()) return std::vector<std::uint8_t>(v->get_binary().begin(), v->get_binary().end());
    if (!v->is_array()) return wrong_type(key, command, *v, "a sequence");
    std::vector<std::uint8_t> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        // A float such as 1.0 is refused even though it is whole. Unsigned values of 2^63 and up
        // turn negative in the conversion, so the lower bound refuses them.
        if (!e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255)
            return wrong_type(key, command, e, "u8");
        out.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
    }
    return out;
}

}  // namespace morquel
