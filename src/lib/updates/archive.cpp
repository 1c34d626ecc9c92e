/*
 * Unpacks a gzipped tar held in memory and returns the contents of the one entry named
 * kProgramName. Each entry must pass the checks on count, type, name and size before its data is
 * read, and the first failure ends the whole read with an error. Nothing is written to disk.
 */
#include "lib/updates/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>
#include <string>

namespace morquel::updates {
namespace {

constexpr const char* kBadArchive = "het updatebestand is geen geldig archief";

bool plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The cast matters where char is signed: bytes of 0x80 and up in a UTF-8 name would be
    // negative and be refused as control characters.
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> program_from_archive(std::span<const std::uint8_t> bytes,
                                                       const ArchiveLimits& limits) {
    // The deleter frees the reader on every return below.
    std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    if (!a) return Error(kBadArchive);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return Error(kBadArchive);

    std::vector<std::uint8_t> program;
    bool found = false;
    std::set<std::string> names;
    std::uint64_t total = 0;
    for (std::size_t count = 0;; ++count) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // Warnings from libarchive are refused as well, not just fatal errors.
        if (rc != ARCHIVE_OK) return Error(kBadArchive);
        // count is the number of entries already accepted: with a limit of 3, the fourth header
        // fails here.
        if (count >= limits.entries) return Error("het updatearchief bevat te veel bestanden");
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        // A hard link can carry the regular file type, so the link fields are checked besides the
        // type.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
            archive_entry_symlink(entry) != nullptr)
            return Error("het updatearchief bevat iets anders dan gewone bestanden");
        if (!plain_name(name)) return Error("het updatearchief bevat een bestandsnaam met een pad");
        // Without this a later entry of the same name would replace the program found earlier.
        if (!names.insert(name).second) return Error("het updatearchief bevat een bestand twee keer");
        // The declared size sets the buffer below, so it is checked before anything is allocated.
        // An entry without a size gets the same error as one that is too large.
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0 ||
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.entry_bytes)
            return Error("een bestand in het updatearchief is te groot");
        const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
        total += size;
        if (total > limits.total_bytes) return Error("het updatearchief is te groot");

        std::vector<std::uint8_t> data(size);
        std::uint64_t got = 0;
        // One read may return less than asked, so it repeats until the size is reached. Data that
        // ends early leaves got below size and fails after the loop.
        while (got < size) {
            la_ssize_t n = archive_read_data(a.get(), data.data() + got, size - got);
            if (n < 0) return Error(kBadArchive);
            if (n == 0) break;
            got += static_cast<std::uint64_t>(n);
        }
        if (got != size) return Error(kBadArchive);
        // The loop goes on after the match, so a bad entry behind the program still rejects the
        // archive.
        if (name == kProgramName) {
            program = std::move(data);
            found = true;
        }
    }
    if (!found) return Error(std::string("het updatearchief bevat geen ") + kProgramName);
    // An empty entry passes the loop, since zero bytes were declared and read, and is refused only
    // here.
    if (program.empty()) return Error(std::string("het updatearchief bevat een leeg ") + kProgramName);
    return program;
}

}  // namespace morquel::updates
