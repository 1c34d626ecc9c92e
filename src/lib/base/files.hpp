#pragma once
// File primitives shared by every writer of the app data folder.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace morquel {

// Makes `folder` and the parents it lacks, each only the user may enter (what
// the app keeps is about the user's conversations), and sets `folder` itself
// to 0700 also when it was there already. Parents that were there keep their
// mode. The error is the system's text.
Status make_owner_only_folder(const std::filesystem::path& folder);

// Replaces the file with `bytes` through "<path>.tmp": write, full flush, rename,
// then a flush of the folder so the rename itself survives a power cut. Writers of
// one path are serialised here, so they never share the temporary file. The file
// is the user's alone (0600). The error is the system's text without a context
// of its own.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same with the file's permission bits set to exactly `mode` (for files only
// the user may read, such as exported audio) before any byte is written.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode);
// The same for content too large to hold: `write` fills the open temporary
// file. When it fails, the temporary goes and `path` stays as it was.
Status write_file_atomic_with(const std::filesystem::path& path, mode_t mode,
                              const std::function<Status(int fd)>& write);

// Writes a large file in pieces and, every few megabytes, has the system start
// putting what was written on the device, so that the closing full flush has
// little left to wait for. The error is the system's text.
class WriteBehind {
public:
    explicit WriteBehind(int fd) : fd_(fd) {}
    Status write(std::string_view bytes);

private:
    int fd_;
    off_t written_ = 0;
    off_t started_ = 0;  // what the device has been asked for so far
};

// Reads a whole file; the error is the system's text.
Result<std::string> read_file(const std::filesystem::path& path);

// A file that does not exist counts as removed.
Status remove_file_if_exists(const std::filesystem::path& path);

// Removes a folder tree; in every folder the files whose names begin with
// `last_name` go after all others, so a half-removed folder keeps its description.
Status remove_folder_recursive(const std::filesystem::path& folder, std::string_view last_name);
// The same with each file's removal given (remove_file_if_exists above; a
// test puts a failure in).
using RemoveFile = std::function<Status(const std::filesystem::path&)>;
Status remove_folder_recursive(const std::filesystem::path& folder, std::string_view last_name,
                               const RemoveFile& remove_file);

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
