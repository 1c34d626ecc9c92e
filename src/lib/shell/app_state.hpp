#pragma once
// The state every command and background task shares, and the handles of the
// process (desktop, keychain, runtime) that operations are given.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/recorder_slot.hpp"
#include "lib/base/guarded.hpp"
#include "proxy/proxy_handle.hpp"

namespace morquel {

namespace platform {
class Desktop;
class Keychain;
class AudioHost;
class Clipboard;
}  // namespace platform
class Runtime;

// An open file descriptor holding the flock of "single-instance.lock".
class InstanceLock {
public:
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~InstanceLock();

private:
    int fd_;
};

struct AppState {
    std::filesystem::path data_dir;
    Guarded<RecorderSlot> recorder;
    Guarded<std::optional<ProxyHandle>> proxy;
    std::optional<InstanceLock> instance_lock;
    bool is_primary = false;
    std::atomic<bool> finalising{false};
    std::atomic<bool> recording_active{false};
    // Moved on by pair and unpair under the proxy slot's lock; a proxy start
    // installs its proxy only when the generation is still the one it began with.
    std::atomic<std::uint64_t> pairing_generation{0};
};

struct App {
    platform::Desktop* desktop = nullptr;
    platform::Keychain* keychain = nullptr;
    Runtime* runtime = nullptr;
    platform::AudioHost* audio = nullptr;      // capture devices; null: no microphone
    platform::Clipboard* clipboard = nullptr;  // null: nothing to paste from
    std::shared_ptr<AppState> state;           // set by setup_app
    std::string update_pubkey;                 // base64 of the minisign public key file (configuration record)
    std::filesystem::path program_path;        // the running program, recorded at start; updates replace it
};

// Process-wide flags.
std::atomic<bool>& update_installing();
std::atomic<bool>& shortcut_registered();

}  // namespace morquel
