#include "support/decimal_comma_locale.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace morquel::test {
namespace {

bool comma_in(const char* name) {
    if (!std::setlocale(LC_NUMERIC, name)) return false;
    if (std::strcmp(std::localeconv()->decimal_point, ",") == 0) return true;
    std::setlocale(LC_NUMERIC, "C");
    return false;
}

// Once per process: nl_NL built from /usr/share/i18n into a folder of our own,
// found through LOCPATH (a machine without generated locales still tests).
bool compiled_dutch() {
    static std::once_flag once;
    static std::unique_ptr<TempDir> dir;
    static bool made = false;
    std::call_once(once, [] {
        if (!std::filesystem::exists("/usr/share/i18n/locales/nl_NL")) return;
        dir = std::make_unique<TempDir>("morquel-locale");
        // localedef warns about the odd source line; what counts is the result.
        (void)run_process({"localedef", "-i", "nl_NL", "-f", "UTF-8", (*dir / "nl_NL.UTF-8").string()});
        if (!std::filesystem::exists(*dir / "nl_NL.UTF-8" / "LC_NUMERIC")) return;
        ::setenv("LOCPATH", dir->path().c_str(), 1);
        made = true;
    });
    return made;
}

}  // namespace

DecimalCommaLocale::DecimalCommaLocale() {
    if (const char* now = std::setlocale(LC_NUMERIC, nullptr)) before_ = now;
    for (const char* name : {"nl_NL.UTF-8", "nl_NL.utf8", "nl_BE.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"})
        if ((active_ = comma_in(name))) return;
    active_ = compiled_dutch() && comma_in("nl_NL.UTF-8");
}

DecimalCommaLocale::~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, before_.empty() ? "C" : before_.c_str()); }

}  // namespace morquel::test
