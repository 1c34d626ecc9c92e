#include "lib/shell/commands.hpp"

namespace morquel {

// Each subsystem adds its commands here as it is built.
const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
        register_shell_commands(t);
        register_pairing_commands(t);
        register_recording_commands(t);
        register_queue_commands(t);
        register_notes_commands(t);
        register_update_commands(t);
        register_sync_commands(t);
        register_export_commands(t);
        register_clipboard_commands(t);
        return t;
    }();
    return table;
}

}  // namespace morquel
