// The command that saves a file the interface made into Downloads.
#include "lib/base/utf8.hpp"
#include "lib/review/save_export.hpp"
#include "lib/shell/commands.hpp"

namespace morquel {

void register_export_commands(CommandTable& t) {
    // On the blocking pool: the full flush of tens of megabytes must not hold
    // a thread of the asynchronous runtime.
    t.add({"bewaar_export", true,
           [](App&, const Json& args) -> Result<Json> {
               auto naam = arg_text(args, "bewaar_export", "naam");
               if (!naam) return std::move(naam).error();
               auto data = arg_byte_view(args, "bewaar_export", "data");
               if (!data) return std::move(data).error();
               auto folder = downloads_folder();
               if (!folder) return std::move(folder).error();
               auto path = save_export(*folder, *naam, data->view());
               if (!path) return std::move(path).error();
               return Json(utf8_lossy(path->string()));
           },
           /*reads_bytes=*/true});
}

}  // namespace morquel
