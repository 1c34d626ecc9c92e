#include "sync/manifest_rebuild.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "lib/age/layout.hpp"
#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/base/utf8.hpp"
#include "lib/connection/server_cert.hpp"
#include "sync/manifest.hpp"
#include "sync/recording_id.hpp"
#include "sync/recording_meta.hpp"

namespace morquel {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTrackSuffix = ".wav.age";
constexpr const char* kDamagedSuffix = ".beschadigd";
// More than any header of a file made for one recipient.
constexpr std::size_t kAgeHeadProbe = 4096;

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The track files of the folder, sorted by track name.
std::vector<std::string> track_files(const fs::path& folder) {
    std::vector<std::string> out;
    auto listing = list_folder(folder, Links::DontFollow);
    if (!listing) return out;
    for (const auto& e : *listing) {
        if (e.is_dir || !is_valid_utf8(e.name) || e.name.size() <= kTrackSuffix.size()) continue;
        if (e.name.compare(e.name.size() - kTrackSuffix.size(), kTrackSuffix.size(), kTrackSuffix) != 0) continue;
        auto track = e.name.substr(0, e.name.size() - kTrackSuffix.size());
        if (is_plain_track_name(track) && track_vault_name(track) == e.name) out.push_back(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The length of a track from its vault file's size alone, as the recorder
// writes tracks (16 kHz mono 16-bit behind the 44-byte header): no key is
// needed to list a recording. 0 when the file's layout does not tell.
double estimated_duration(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0.0;
    struct stat st {};
    std::string head(kAgeHeadProbe, '\0');
    ssize_t n = ::fstat(fd, &st) == 0 ? ::pread(fd, head.data(), head.size(), 0) : -1;
    ::close(fd);
    if (n <= 0) return 0.0;
    head.resize(static_cast<std::size_t>(n));
    auto offset = age::payload_offset(head);
    if (!offset || static_cast<std::uint64_t>(st.st_size) < *offset) return 0.0;
    auto plain = age::plaintext_size(static_cast<std::uint64_t>(st.st_size) - *offset);
    if (plain <= wav::kHeaderSize) return 0.0;
    wav::CanonicalFields f{wav::kChannels, wav::kSampleRate, wav::kBitsPerSample};
    return wav::duration_seconds(f, plain);
}

}  // namespace

Result<fs::path> set_aside_damaged_manifest(const fs::path& folder) {
    const auto current = folder / kManifestName;
    if (!exists_no_follow(current)) return fs::path();
    for (int i = 1; i <= 100; ++i) {
        auto aside = current;
        aside += kDamagedSuffix;
        if (i > 1) aside += "." + std::to_string(i);
        // A link never replaces an existing name, as a rename would.
        if (::link(current.c_str(), aside.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return os_error(errno).context("beschadigd manifest apart zetten: " + aside.string());
        }
        if (::unlink(current.c_str()) != 0) {
            int e = errno;
            (void)::unlink(aside.c_str());
            return os_error(e).context("beschadigd manifest apart zetten: " + current.string());
        }
        (void)sync_folder(folder);
        return aside;
    }
    return Error("beschadigd manifest apart zetten: er staan al te veel oude kopieën in " + folder.string());
}

Result<bool> rebuild_damaged_manifest(const fs::path& data_dir, const fs::path& folder) {
    const std::string id = folder.filename().string();
    auto checked = check_recording_id(id);
    if (!checked || *checked != id) return false;
    // A working folder of this recording is crash recovery's to take up.
    if (exists_no_follow(data_dir / "recordings" / id)) return false;
    if (read_manifest(folder)) return false;
    // Only content that does not parse (or no file at all) counts as damage.
    if (auto text = read_file(folder / kManifestName); !text) {
        if (exists_no_follow(folder / kManifestName)) return false;
    }
    auto files = track_files(folder);
    if (files.empty()) return false;

    Manifest m;
    m.local_id = id;
    m.meta.title = kRecoveredTitle;
    m.started_at = id;
    for (const auto& f : files) {
        m.tracks.push_back({f.substr(0, f.size() - kTrackSuffix.size()), f, false, false});
        m.duration_sec = std::max(m.duration_sec, estimated_duration(folder / f));
    }
    m.dorv_fingerprint = read_server_fingerprint(data_dir);

    MQ_TRY(auto aside, set_aside_damaged_manifest(folder));
    MQ_CHECK(write_manifest(folder, m));
    log::warn(log::source::kVault,
              "vault: manifest in " + folder.string() + " was onleesbaar; opnieuw opgebouwd uit " +
                  std::to_string(files.size()) + " spoor/sporen" +
                  (aside.empty() ? std::string() : ", het beschadigde bestand staat als " + aside.filename().string()));
    return true;
}

}  // namespace morquel
