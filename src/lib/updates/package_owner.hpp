#pragma once
// Whether the system's package manager owns the running program: such a
// program is updated with a newer package, never by replacing itself.
#include <filesystem>
#include <optional>
#include <string>

namespace morquel::updates {

inline constexpr const char* kDpkgQuery = "dpkg-query";

// The package that dpkg knows `program` as a file of, asked through dpkg's own
// interface (`dpkg-query -S`, never its database files), under the program's
// path and the ones it is also reached by (a merged /usr lists /bin/x for the
// /usr/bin/x a program runs as); nullopt when no package owns it or the
// system has no dpkg. `dpkg_query` is the tool to ask (tests give another).
std::optional<std::string> owning_package(const std::filesystem::path& program,
                                          const std::string& dpkg_query = kDpkgQuery);

// The package named first in one line of `dpkg-query -S` ("pkg[:arch][, …]:
// /path"), if that line names one of the paths asked about.
std::optional<std::string> package_in_search_line(const std::string& line);

// What "Nu bijwerken" answers in a program that `package` owns.
std::string packaged_update_text(const std::string& package);

}  // namespace morquel::updates
