#pragma once
// What a sync pass is given besides the app data folder and its server link.
#include "sync/retries.hpp"

namespace morquel {

namespace platform {
class Keychain;
}

struct SyncEnv {
    platform::Keychain* keychain = nullptr;  // the vault identity
    Sleeper sleep = real_sleep;              // waits between attempts
};

}  // namespace morquel
