/*
 * Overrides write what they are asked into public fields that a test reads afterwards. Events,
 * notifications and exit codes are appended under one mutex, so several threads may report at
 * once; the window, tray and shortcut fields are written without it. Stored tray and shortcut
 * callbacks run when a test calls them.
 */
#pragma once
// A desktop that records what the core asked of it, for tests without a display.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"

namespace morquel::fakes {

class FakeDesktop : public platform::Desktop {
public:
    struct Emitted {
        std::string event;
        Json payload;
    };

    // fn runs on the calling thread before this returns, so the caller must not hold a lock that
    // fn takes.
    void run_on_main(std::function<void()> fn) override { fn(); }
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard<std::mutex> g(m);
        events.push_back({std::string(event), payload});
    }
    void notify(std::string_view body) override {
        std::lock_guard<std::mutex> g(m);
        notifications.emplace_back(body);
    }
    // The process goes on, so code after an exit request still runs in a test.
    void exit(int code) override {
        std::lock_guard<std::mutex> g(m);
        exit_codes.push_back(code);
    }
    void show_main_window() override { ++shown; }
    Status create_tray(const platform::TrayCallbacks& cb) override {
        // A refused tray leaves the stored callbacks as they were.
        if (tray_error) return Error(*tray_error);
        tray = cb;
        return {};
    }
    void set_tray_state(std::string_view tooltip, std::string_view title, bool) override {
        this->tooltip = tooltip;
        this->title = title;
    }
    Status register_shortcut(std::string_view accel, std::function<void()> on_press) override {
        if (shortcut_error) return Error(*shortcut_error);
        shortcut = std::string(accel);
        shortcut_press = std::move(on_press);
        return {};
    }

    // Answers copies made under the lock, so the caller can go through them while other threads
    // emit.
    std::vector<Emitted> events_named(const std::string& name) {
        std::lock_guard<std::mutex> g(m);
        std::vector<Emitted> out;
        for (auto& e : events)
            if (e.event == name) out.push_back(e);
        return out;
    }

    // A test that reads the lists directly while threads still report must lock this itself, and
    // release it before calling events_named, since it is not recursive.
    std::mutex m;
    std::vector<Emitted> events;
    std::vector<std::string> notifications;
    std::vector<int> exit_codes;
    int shown = 0;
    platform::TrayCallbacks tray;
    std::string tooltip, title, shortcut;
    std::function<void()> shortcut_press;
    std::optional<std::string> tray_error, shortcut_error;
};

}  // namespace morquel::fakes
