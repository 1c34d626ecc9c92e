#pragma once
// Files the interface made or received (report exports, the activity log as
// CSV) saved into the Downloads folder under a safe name that is new there:
// nothing existing is ever changed, and no failure leaves a file behind.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace morquel {

// The five file types that may be saved, in this order.
inline constexpr std::string_view kExportExtensions[] = {"pdf", "docx", "md", "txt", "csv"};
inline constexpr std::size_t kExportStemChars = 150;
inline constexpr int kExportMaxCandidates = 10000;
// Linux keeps at most 255 bytes per name; the numbered candidates need room.
inline constexpr std::size_t kNameMaxBytes = 255;

struct ExportName {
    std::string stem;  // cleaned, cut, with "_" before a reserved device name
    std::string ext;   // lower-case, one of kExportExtensions
};

// The cleaned name of a proposal, or the Dutch refusal of the command.
Result<ExportName> clean_export_name(std::string_view proposed);
// The n-th candidate (1 is the plain name, n >= 2 gives "stem (n).ext").
std::string export_candidate(const ExportName& name, int n);

// Saves `data` in `folder` under the first free candidate of the cleaned name
// and answers the path; create-new, full write, full flush.
Result<std::filesystem::path> save_export(const std::filesystem::path& folder, std::string_view proposed,
                                          std::span<const std::uint8_t> data);

// Where exports go: the user's Downloads folder, or "Downloads-map niet gevonden: {}".
Result<std::filesystem::path> downloads_folder();

}  // namespace morquel
