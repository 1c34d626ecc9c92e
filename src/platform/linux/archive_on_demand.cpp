// libarchive, loaded when it is first called in place of when the program
// starts: only an update unpacks an archive, long after the window drew.
// Linked into the app only, like curl_on_demand.cpp.
#include <archive.h>
#include <archive_entry.h>

#include "platform/linux/on_demand.hpp"

namespace {

struct Archive {
    bool loaded = false;
    decltype(&archive_entry_filetype) entry_filetype = nullptr;
    decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&archive_entry_pathname) entry_pathname = nullptr;
    decltype(&archive_entry_size) entry_size = nullptr;
    decltype(&archive_entry_size_is_set) entry_size_is_set = nullptr;
    decltype(&archive_entry_symlink) entry_symlink = nullptr;
    decltype(&archive_read_data) read_data = nullptr;
    decltype(&archive_read_free) read_free = nullptr;
    decltype(&archive_read_new) read_new = nullptr;
    decltype(&archive_read_next_header) read_next_header = nullptr;
    decltype(&archive_read_open_memory) read_open_memory = nullptr;
    decltype(&archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
    decltype(&archive_read_support_format_tar) read_support_format_tar = nullptr;
};

// Without the library no archive is made (archive_read_new gives none) and
// the log says why once; the entry functions are only reached through one.
const Archive& lib() {
    static const Archive table = [] {
        using morquel::platform::find_function;
        Archive f;
        f.loaded = morquel::platform::open_on_demand("libarchive.so.13", [&f](void* l) {
            return find_function(l, "archive_entry_filetype", f.entry_filetype) &&
                   find_function(l, "archive_entry_hardlink", f.entry_hardlink) &&
                   find_function(l, "archive_entry_pathname", f.entry_pathname) &&
                   find_function(l, "archive_entry_size", f.entry_size) &&
                   find_function(l, "archive_entry_size_is_set", f.entry_size_is_set) &&
                   find_function(l, "archive_entry_symlink", f.entry_symlink) &&
                   find_function(l, "archive_read_data", f.read_data) &&
                   find_function(l, "archive_read_free", f.read_free) &&
                   find_function(l, "archive_read_new", f.read_new) &&
                   find_function(l, "archive_read_next_header", f.read_next_header) &&
                   find_function(l, "archive_read_open_memory", f.read_open_memory) &&
                   find_function(l, "archive_read_support_filter_gzip", f.read_support_filter_gzip) &&
                   find_function(l, "archive_read_support_format_tar", f.read_support_format_tar);
        });
        return f.loaded ? f : Archive{};
    }();
    return table;
}

}  // namespace

extern "C" {

struct archive* archive_read_new() {
    return lib().loaded ? lib().read_new() : nullptr;
}

int archive_read_free(struct archive* a) { return lib().loaded ? lib().read_free(a) : ARCHIVE_OK; }

int archive_read_support_filter_gzip(struct archive* a) {
    return lib().loaded ? lib().read_support_filter_gzip(a) : ARCHIVE_FATAL;
}

int archive_read_support_format_tar(struct archive* a) {
    return lib().loaded ? lib().read_support_format_tar(a) : ARCHIVE_FATAL;
}

int archive_read_open_memory(struct archive* a, const void* buffer, size_t size) {
    return lib().loaded ? lib().read_open_memory(a, buffer, size) : ARCHIVE_FATAL;
}

int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
    return lib().loaded ? lib().read_next_header(a, entry) : ARCHIVE_FATAL;
}

la_ssize_t archive_read_data(struct archive* a, void* buffer, size_t size) {
    return lib().loaded ? lib().read_data(a, buffer, size) : ARCHIVE_FATAL;
}

// An entry exists only once the library is there.
const char* archive_entry_pathname(struct archive_entry* e) { return lib().entry_pathname(e); }
__LA_MODE_T archive_entry_filetype(struct archive_entry* e) { return lib().entry_filetype(e); }
const char* archive_entry_hardlink(struct archive_entry* e) { return lib().entry_hardlink(e); }
const char* archive_entry_symlink(struct archive_entry* e) { return lib().entry_symlink(e); }
la_int64_t archive_entry_size(struct archive_entry* e) { return lib().entry_size(e); }
int archive_entry_size_is_set(struct archive_entry* e) { return lib().entry_size_is_set(e); }

}  // extern "C"
