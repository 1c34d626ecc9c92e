#pragma once
// The running loopback proxy; dropping the handle stops it.
#include <memory>
#include <string>

namespace morquel {

struct ProxyHandle {
    std::string address;  // "127.0.0.1:<port>"
    std::string token;    // 32 hex characters
    std::shared_ptr<void> running;
    std::string base() const { return "http://" + address + "/p/" + token; }
};

}  // namespace morquel
