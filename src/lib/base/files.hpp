#pragma once
// File primitives shared by every writer of the app data folder.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace morquel {

// Replaces the file with `bytes` through "<path>.tmp": write, full flush, rename,
// then a flush of the folder so the rename itself survives a power cut. Writers of
// one path are serialised here, so they never share the temporary file. The error
// is the system's text without a context of its own.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same with the file's permission bits set to exactly `mode` (for files only
// the user may read, such as exported audio) before any byte is written.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Reads a whole file; the error is the system's text.
Result<std::string> read_file(const std::filesystem::path& path);

// A file that does not exist counts as removed.
Status remove_file_if_exists(const std::filesystem::path& path);

// Removes a folder tree; in every folder the files whose names begin with
// `last_name` go after all others, so a half-removed folder keeps its description.
Status remove_folder_recursive(const std::filesystem::path& folder, std::string_view last_name);

struct FolderEntry {
    std::string name;
    bool is_dir = false;
};
enum class Links { Follow, DontFollow };
// The whole listing without "." and "..", or the system's error (also for a
// failed read midway). With Links::Follow a link to a folder counts as a folder.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder, Links links);

// Flushes a folder's entries (after a rename or create in it).
Status sync_folder(const std::filesystem::path& folder);

}  // namespace morquel
