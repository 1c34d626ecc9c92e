// Starts the app's set-up without a desktop on a given data folder, answers a
// few commands, and (with "hold") keeps its instance lock until stdin closes.
// Prints one JSON line with what it found.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "lib/base/log.hpp"
#include "lib/shell/commands.hpp"
#include "lib/shell/setup.hpp"

using namespace morquel;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: instance_probe <data-dir> <log-dir> [hold]\n");
        return 2;
    }
    log::open(argv[2], "morquel-client");
    static App app;
    auto s = setup_app(app, std::filesystem::path(argv[1]));
    if (!s) {
        std::printf("{\"error\":%s}\n", Json(s.error().full()).dump().c_str());
        return 1;
    }
    Json out;
    out["primary"] = app.state->is_primary;
    auto guard = second_instance_guard(app.state->is_primary);
    out["guard"] = guard ? Json(nullptr) : Json(guard.error().full());
    Json answers = Json::object();
    for (const char* cmd : {"is_paired", "proxy_base", "toggle_shortcut"}) {
        dispatch(app, cmd, Json::object(),
                 [&](Result<Json> r) { answers[cmd] = r ? *r : Json("fout: " + r.error().full()); });
    }
    out["answers"] = answers;
    log::flush();
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
    if (argc > 3 && std::string(argv[3]) == "hold") {
        std::string line;
        while (std::getline(std::cin, line)) {}
    }
    return 0;
}
