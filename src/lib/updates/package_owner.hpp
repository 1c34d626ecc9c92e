#pragma once
// Whether the system's package manager owns the running program: such a
// program is updated with a newer package, never by replacing itself.
#include <filesystem>
#include <optional>
#include <string>

namespace morquel::updates {

inline constexpr const char* kDpkgInfoFolder = "/var/lib/dpkg/info";

// The package whose file list (dpkg's "<package>.list", or
// "<package>:<arch>.list") names `program`, under its own path or the one it
// resolves to (a merged /usr lists /usr/bin where /bin is a link to it);
// nullopt when no package owns it or dpkg's database is not there.
std::optional<std::string> owning_package(const std::filesystem::path& program,
                                          const std::filesystem::path& dpkg_info = kDpkgInfoFolder);

// What "Nu bijwerken" answers in a program that `package` owns.
std::string packaged_update_text(const std::string& package);

}  // namespace morquel::updates
