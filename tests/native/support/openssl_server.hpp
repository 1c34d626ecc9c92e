#pragma once
// openssl s_server on loopback with the given certificate options, as an
// independent TLS peer; stopped when the object goes.
#include <sys/types.h>

#include <string>
#include <vector>

namespace morquel::test {

class OpensslServer {
public:
    // The arguments after "s_server -www -accept 127.0.0.1:0", such as
    // {"-cert", leaf.pem, "-key", leaf.key}. Returns once it listens.
    explicit OpensslServer(const std::vector<std::string>& args);
    ~OpensslServer();
    OpensslServer(const OpensslServer&) = delete;
    OpensslServer& operator=(const OpensslServer&) = delete;

    int port() const { return port_; }

private:
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace morquel::test
