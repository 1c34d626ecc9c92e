/*
 * Turns a proposed file name into a clean one and writes the bytes to a new file under it.
 * clean_export_name works on whole code points, so cutting and trimming never split a character,
 * and goes back to UTF-8 at the end. save_export then tries numbered candidates, letting the file
 * system decide which name is free, and removes its own file again when writing fails.
 */
#include "lib/review/save_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lib/base/utf8.hpp"
#include "lib/base/version.hpp"
#include "platform/user_folders.hpp"

namespace morquel {
namespace {

namespace fs = std::filesystem;
using Text = std::u32string;

// Needs valid UTF-8, since the continuation bytes are read without a bounds check; the caller
// passes its text through utf8_lossy first. Example: C3 A9 gives 3 << 6 | 0x29, which is U+00E9.
Text decode(std::string_view valid_utf8) {
    Text out;
    out.reserve(valid_utf8.size());
    for (std::size_t i = 0; i < valid_utf8.size();) {
        auto b = static_cast<unsigned char>(valid_utf8[i]);
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(valid_utf8[i + k]) & 0x3F);
        out.push_back(c);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode(const Text& t) {
    std::string out;
    for (char32_t c : t) append_utf8(out, c);
    return out;
}

// Must keep the same ranges as append_utf8, because cut_to_bytes counts with it what encode will
// later write.
std::size_t utf8_len(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Unicode White_Space.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Dropping the slash keeps the name a single path component: "../a.pdf" becomes "..a.pdf", and the
// leading dots go later. The other characters listed are not allowed in Windows file names.
bool is_dropped(char32_t c) {
    switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|': return true;
        default: break;
    }
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

Text trim_end(Text t) {
    while (!t.empty() && is_space(t.back())) t.pop_back();
    return t;
}
Text trim(Text t) {
    t = trim_end(std::move(t));
    std::size_t i = 0;
    while (i < t.size() && is_space(t[i])) ++i;
    return t.substr(i);
}

char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }
char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

// Windows reserves these names whatever extension follows, so only the part before the first dot
// counts: "con.backup" is compared as "CON".
bool is_reserved_device(const Text& stem) {
    auto dot = stem.find(U'.');
    Text base = trim_end(dot == Text::npos ? stem : stem.substr(0, dot));
    for (auto& c : base) c = ascii_upper(c);
    if (base.empty()) return false;
    for (const char32_t* name : {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"})
        if (base == name) return true;
    // Exactly one digit must follow: "COM1" is reserved, "COM10" is not.
    return base.size() == 4 && (base.starts_with(U"COM") || base.starts_with(U"LPT")) && base[3] >= U'0' &&
           base[3] <= U'9';
}

// Cuts whole characters off the end until the stem fits in `max_bytes`.
Text cut_to_bytes(Text stem, std::size_t max_bytes) {
    // With max_bytes 4, "aéé" counts 1, then 3, and stops before 5, which keeps "aé". The cut can
    // leave a space at the end, hence the trim afterwards.
    std::size_t bytes = 0;
    std::size_t keep = 0;
    for (; keep < stem.size(); ++keep) {
        if (bytes + utf8_len(stem[keep]) > max_bytes) break;
        bytes += utf8_len(stem[keep]);
    }
    stem.resize(keep);
    return trim_end(std::move(stem));
}

Status write_all(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data, so the loop goes on from what was accepted.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(os_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some write errors only show up at the flush, so success is not reported before it.
    if (::fsync(fd) != 0) return Error(os_error_text(errno));
    return {};
}

// An account may have no Downloads folder yet (or XDG_DOWNLOAD_DIR names one
// not made); browsers make it, and so do we. Folders we make are the user's
// alone; folders that exist keep their mode.
Status make_missing_folders(const fs::path& folder) {
    // Collected from the deepest folder upwards and made in reverse, because mkdir needs the
    // parent to exist.
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        // Any stat error other than ENOENT also ends the walk; the later mkdir or open then
        // reports the trouble.
        if (::stat(p.c_str(), &st) == 0 || errno != ENOENT) break;
        missing.push_back(p);
        // The root is its own parent, so without this the loop would not end.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return Error(os_error_text(errno));
    return {};
}

}  // namespace

Result<ExportName> clean_export_name(std::string_view proposed) {
    Text name;
    for (char32_t c : decode(utf8_lossy(proposed)))
        if (!is_dropped(c)) name.push_back(c);
    name = trim(std::move(name));
    while (!name.empty() && name.back() == U'.') name.pop_back();

    // The last dot splits the name, so "a.b.pdf" has the stem "a.b". A name like ".pdf" has
    // nothing before the dot and is refused here.
    auto dot = name.rfind(U'.');
    if (dot == Text::npos || trim(name.substr(0, dot)).empty()) return Error("de bestandsnaam heeft geen extensie");
    Text ext = trim(name.substr(dot + 1));
    for (auto& c : ext) c = ascii_lower(c);
    Text stem = trim(name.substr(0, dot));
    // A leading dot would make the file hidden on Linux. "..pdf" gets past the check above with
    // the stem ".", loses it here and is refused as empty.
    std::size_t lead = 0;
    while (lead < stem.size() && stem[lead] == U'.') ++lead;
    stem = trim(stem.substr(lead));
    if (stem.empty()) return Error("ongeldige bestandsnaam");

    std::string ext_utf8 = encode(ext);
    bool allowed = false;
    for (auto e : kExportExtensions) allowed = allowed || ext_utf8 == e;
    if (!allowed) return Error("bestandstype ." + ext_utf8 + " wordt niet opgeslagen");

    if (stem.size() > kExportStemChars) stem.resize(kExportStemChars);
    stem = trim_end(std::move(stem));
    // Comes before the byte cut, so the added underscore is counted too.
    if (is_reserved_device(stem)) stem.insert(stem.begin(), U'_');
    // The longest candidate, "stem (10000).ext", must still be a valid name.
    const std::size_t suffix = 2 + std::to_string(kExportMaxCandidates).size() + 2;
    // The suffix takes 2 + 5 + 2 = 9 bytes, so a pdf leaves 255 - 9 - 3 = 243 bytes for the stem.
    // The limit of 150 characters alone is not enough, as a character can take 4 bytes.
    stem = cut_to_bytes(std::move(stem), kNameMaxBytes - suffix - ext_utf8.size());
    return ExportName{encode(stem), ext_utf8};
}

std::string export_candidate(const ExportName& name, int n) {
    if (n <= 1) return name.stem + "." + name.ext;
    return name.stem + " (" + std::to_string(n) + ")." + name.ext;
}

Result<fs::path> save_export(const fs::path& folder, std::string_view proposed, std::span<const std::uint8_t> data) {
    // The name is judged first, so a refused proposal does not create any folder.
    auto name = clean_export_name(proposed);
    if (!name) return std::move(name).error();
    if (auto made = make_missing_folders(folder); !made) return Error("bestand aanmaken: " + made.error().full());
    for (int n = 1;; ++n) {
        fs::path path = folder / export_candidate(*name, n);
        // The user's own document about a conversation: theirs alone to read,
        // also in a Downloads folder others may enter.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            int err = errno;
            if (err == EINTR) {
                // Undoes the loop's ++n, so an interrupted open tries the same name again instead
                // of skipping a number.
                --n;
                continue;
            }
            // Only a name already in use leads to the next candidate; any other error would come
            // back for each number.
            if (err != EEXIST) return Error("bestand aanmaken: " + os_error_text(err));
            if (n >= kExportMaxCandidates) return Error("te veel bestanden met deze naam");
            continue;
        }
        auto written = write_all(fd, data);
        ::close(fd);
        // O_EXCL guarantees that this call created the file, so the unlink does not remove an
        // older one.
        if (!written) {
            ::unlink(path.c_str());
            return Error("bestand schrijven: " + written.error().full());
        }
        return path;
    }
}

Result<fs::path> downloads_folder() {
    auto folders = platform::user_folders(kBundleId);
    if (!folders.downloads) return Error("Downloads-map niet gevonden: geen thuismap bekend (HOME is niet gezet)");
    return *folders.downloads;
}

}  // namespace morquel
