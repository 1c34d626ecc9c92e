#pragma once
// A keychain in memory that counts its calls and fails on request, behind the
// same interface as the system's.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/keychain.hpp"

namespace morquel::fakes {

class FakeKeychain : public platform::Keychain {
public:
    Result<std::optional<std::string>> get(std::string_view account) override {
        if (read_delay.count()) std::this_thread::sleep_for(read_delay);
        std::lock_guard<std::mutex> g(m);
        ++gets;
        if (get_locked) return Error::of_kind("de sleutelbos is vergrendeld", platform::KeychainLocked{});
        if (get_error) return Error(*get_error);
        auto it = items.find(std::string(account));
        if (it == items.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    Status set(std::string_view account, std::string_view secret) override {
        std::lock_guard<std::mutex> g(m);
        ++sets;
        if (set_error) return Error(*set_error);
        items[std::string(account)] = std::string(secret);
        return {};
    }
    Status remove(std::string_view account) override {
        std::lock_guard<std::mutex> g(m);
        ++removes;
        if (remove_error) return Error(*remove_error);
        items.erase(std::string(account));
        return {};
    }
    int calls() const { return gets + sets + removes; }

    std::mutex m;
    std::map<std::string, std::string> items;
    std::optional<std::string> get_error, set_error, remove_error;
    bool get_locked = false;  // reads fail as a locked keychain does
    int gets = 0, sets = 0, removes = 0;
    // Widens the window between a read and a store, as a slow keyring does.
    std::chrono::milliseconds read_delay{0};
};

}  // namespace morquel::fakes
