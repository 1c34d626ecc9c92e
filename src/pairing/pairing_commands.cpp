// The bridge's `pair` and `unpair` commands. Both do blocking network and
// keychain calls, so they run on the blocking pool.
#include "lib/shell/commands.hpp"
#include "pairing/pairing.hpp"

namespace morquel {

void register_pairing_commands(CommandTable& t) {
    t.add({"pair", true, [](App& app, const Json& args) -> Result<Json> {
               PairArgs a;
               MQ_TRY(a.code, arg_text(args, "pair", "code"));
               MQ_TRY(a.device_name, arg_text(args, "pair", "deviceName"));
               MQ_TRY(a.base_url, arg_opt_text(args, "pair", "baseUrl"));
               MQ_TRY(a.relay_url, arg_opt_text(args, "pair", "relayUrl"));
               MQ_TRY(a.fingerprint, arg_opt_text(args, "pair", "fingerprint"));
               return pair_device(app, a);
           }});
    t.add({"unpair", true, [](App& app, const Json&) -> Result<Json> {
               MQ_CHECK(unpair_device(app));
               return Json(nullptr);
           }});
}

}  // namespace morquel
