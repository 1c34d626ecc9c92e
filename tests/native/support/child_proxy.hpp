#pragma once
// The loopback proxy in front of the stand-in Dorv, started inside a test's
// forked child (the webview tests run the real desktop there).
#include <string>

#include "support/stand_in_dorv.hpp"

namespace morquel::test {

// Read in the parent, before the fork, and copied into the child.
struct DorvEndpoints {
    std::string lan, relay, ca_pem, token;
};
DorvEndpoints endpoints_of(const StandInDorv& dorv);

// In the child: starts the proxy on both routes with the stand-in's device
// token and keeps it for the rest of the process. Answers the page's base URL
// ("http://<address>/p/<token>"); ends the process with code 3 when the proxy
// does not start.
std::string start_child_proxy(const DorvEndpoints& dorv);

}  // namespace morquel::test
