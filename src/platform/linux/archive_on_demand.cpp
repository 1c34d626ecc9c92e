// libarchive, loaded when it is first called in place of when the program
// starts: only an update unpacks an archive, long after the window drew.
// Linked into the app only, like curl_on_demand.cpp.
#include <archive.h>
#include <archive_entry.h>

#include "platform/linux/on_demand.hpp"

namespace {

// The functions the program calls, without their "archive_" in front.
// clang-format off
#define MORQUEL_ARCHIVE_FUNCTIONS(F) \
    F(entry_filetype) F(entry_hardlink) F(entry_pathname) F(entry_size) F(entry_size_is_set) F(entry_symlink) \
    F(read_data) F(read_free) F(read_new) F(read_next_header) F(read_open_memory) \
    F(read_support_filter_gzip) F(read_support_format_tar)
// clang-format on

struct Archive {
    bool loaded = false;
#define MORQUEL_MEMBER(name) decltype(&archive_##name) name = nullptr;
    MORQUEL_ARCHIVE_FUNCTIONS(MORQUEL_MEMBER)
#undef MORQUEL_MEMBER
};

// Without the library no archive is made (archive_read_new gives none) and
// the log says why once; the entry functions are only reached through one.
const Archive& lib() {
    static const Archive table = [] {
        using morquel::platform::find_function;
        Archive f;
        f.loaded = morquel::platform::open_on_demand("libarchive.so.13", [&f](void* lib) {
#define MORQUEL_FIND(name) &&find_function(lib, "archive_" #name, f.name)
            return true MORQUEL_ARCHIVE_FUNCTIONS(MORQUEL_FIND);
#undef MORQUEL_FIND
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
