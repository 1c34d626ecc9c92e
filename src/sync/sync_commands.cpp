// `sync_now`: one pass on request (after a stop, after a block is lifted). It
// may wait behind a running pass and then does network work, so it runs on
// the blocking pool.
#include "lib/shell/commands.hpp"
#include "lib/shell/setup.hpp"
#include "sync/sync_loop.hpp"

namespace morquel {

void register_sync_commands(CommandTable& t) {
    t.add({"sync_now", true, [](App& app, const Json&) -> Result<Json> {
               MQ_CHECK(second_instance_guard(app.state->is_primary));
               auto report = run_app_sync_pass(app);
               if (!report) return Error(report.error().full());
               return sync_rapport_to_json(*report);
           }});
}

}  // namespace morquel
