// Both sides of the bridge name the same commands: every name the interface
// invokes is in the native table, and the table holds nothing the interface
// never asks for. A feature that adds one side only fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "lib/shell/commands.hpp"
#include "support/test_paths.hpp"

namespace morquel {
namespace {

namespace fs = std::filesystem;

// Every `invoke('name'` (or "name") in the interface's modules.
std::set<std::string> invoked_by_interface() {
    const std::regex call(R"(invoke\(\s*['"]([a-z_]+)['"])");
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(MORQUEL_SOURCE_DIR) / "ui")) {
        if (!e.is_regular_file() || e.path().extension() != ".js") continue;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (auto it = std::sregex_iterator(s.begin(), s.end(), call); it != std::sregex_iterator(); ++it)
            names.insert((*it)[1].str());
    }
    return names;
}

TEST(CommandNames, TheInterfaceAndTheNativeTableNameTheSameCommands) {
    const auto names = command_table().names();
    const std::set<std::string> native(names.begin(), names.end());
    const std::set<std::string> interface = invoked_by_interface();
    ASSERT_FALSE(interface.empty()) << "geen enkele opdracht gevonden in ui/";
    for (const auto& n : interface)
        EXPECT_TRUE(native.count(n)) << n << ": de interface roept het aan, de tabel kent het niet";
    for (const auto& n : native)
        EXPECT_TRUE(interface.count(n)) << n << ": in de tabel, maar de interface roept het nooit aan";
}

}  // namespace
}  // namespace morquel
