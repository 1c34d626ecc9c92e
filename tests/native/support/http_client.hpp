#pragma once
// A small libcurl client for tests that play the web page against the loopback
// proxy: headers kept in order, body pieces seen as they arrive, no proxy from
// the environment.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morquel::test {

struct HttpCall {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"; "Name:" removes one curl would add
    std::optional<std::string> body;
    long timeout_ms = 20000;
    bool http10 = false;
    // Each piece of the body as it arrives; return false to abort the transfer.
    std::function<bool(std::string_view)> on_data;
};

struct HttpResult {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order
    std::string body;
    std::string error;                                               // curl's text when the transfer failed
    std::optional<std::string> header(std::string_view name) const;  // first, any case
    std::size_t header_count(std::string_view name) const;
    std::vector<std::string> header_names() const;  // lower case, in order
};

HttpResult http_call(const HttpCall& call);

}  // namespace morquel::test
