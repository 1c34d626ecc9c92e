#pragma once
// A plain HTTP server on loopback that answers every request with one page:
// another origin than ours, for the webview's origin rules.
#include <string>

namespace morquel::testing {

class ForeignServer {
public:
    explicit ForeignServer(std::string body);
    std::string origin() const;

private:
    std::string body_;
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace morquel::testing
