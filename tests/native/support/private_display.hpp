#pragma once
// An X display of a test's own (Xvfb). Input a test sends through the X
// server (xdotool) goes to the topmost window under the pointer, so a test
// that clicks must not share its display with the other suites' windows,
// which ctest opens beside it on the session's display.
#include <sys/types.h>

#include <string>

namespace morquel::testing {

class PrivateDisplay {
public:
    // Starts Xvfb and waits until it takes clients; ok() is false when it never does.
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    // The value for DISPLAY, such as ":7".
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace morquel::testing
