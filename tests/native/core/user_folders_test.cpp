// The app's folders by the XDG rules, for the environments a session may give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/user_folders.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using morquel::platform::user_folders;

// The environment is cleared of all of these before a row sets its own, so a value from the
// developer's session cannot decide the outcome. A variable that a row sets must be listed here,
// or it is not restored afterwards.
constexpr const char* kVars[] = {"HOME",  "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DOWNLOAD_DIR",
                                 "TMPDIR"};

// Sets exactly the given variables of kVars for the test's life, then restores them.
class Environment {
public:
    // Everything is cleared before the new values are set, so a row that leaves a variable out
    // really tests its absence. The old value is copied into the map before unsetenv, since the
    // pointer from getenv need not stay valid.
    explicit Environment(const std::map<std::string, std::string>& set) {
        for (const char* v : kVars) {
            if (const char* old = std::getenv(v)) saved_[v] = old;
            ::unsetenv(v);
        }
        for (const auto& [k, v] : set) ::setenv(k.c_str(), v.c_str(), 1);
    }
    // Clearing comes first here too: a variable that did not exist before the test has no saved
    // value, and would otherwise keep the one the row gave it.
    ~Environment() {
        for (const char* v : kVars) ::unsetenv(v);
        for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    }

private:
    std::map<std::string, std::string> saved_;
};

// Turns "no folder" into a fixed word, so the table can list plain strings and a failure shows
// readable text.
std::string text(const std::optional<fs::path>& p) { return p ? p->string() : "(geen)"; }

TEST(UserFolders, XdgRulesAndNoSharedFolderWithoutHome) {
    morquel::test::TempDir tmp("morquel-folders");
    // A real, existing folder as TMPDIR, so that falling back to it would work and be noticed,
    // rather than fail for lack of a folder.
    const std::string t = tmp.path().string();
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string app_data, logs, downloads;
    };
    const Case cases[] = {
        {"HOME alone",
         {{"HOME", "/home/an"}},
         "/home/an/.local/share/nl.morquel.client",
         "/home/an/.local/state/nl.morquel.client",
         "/home/an/Downloads"},
        {"absolute XDG values win",
         {{"HOME", "/home/an"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_DOWNLOAD_DIR", "/dl"}},
         "/d/nl.morquel.client",
         "/s/nl.morquel.client",
         "/dl"},
        {"relative XDG values are ignored",
         {{"HOME", "/home/an"}, {"XDG_DATA_HOME", "d"}, {"XDG_STATE_HOME", "s"}},
         "/home/an/.local/share/nl.morquel.client",
         "/home/an/.local/state/nl.morquel.client",
         "/home/an/Downloads"},
        // Never the shared temporary folder, where another user may have made it first.
        {"no HOME", {{"TMPDIR", t}}, "(geen)", "(geen)", "(geen)"},
        {"no HOME, data and state given",
         {{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"TMPDIR", t}},
         "/d/nl.morquel.client",
         "/s/nl.morquel.client",
         "(geen)"},
        {"no HOME, data given, no state",
         {{"XDG_DATA_HOME", "/d"}, {"TMPDIR", t}},
         "/d/nl.morquel.client",
         "(geen)",
         "(geen)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop: the old environment is back before the next row sets its
        // own. It has to exist before user_folders is called.
        Environment env(c.env);
        auto f = user_folders("nl.morquel.client");
        EXPECT_EQ(text(f.app_data), c.app_data);
        EXPECT_EQ(text(f.logs), c.logs);
        EXPECT_EQ(text(f.downloads), c.downloads);
    }
}

}  // namespace
