#include "support/openssl_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace morquel::test {

// s_server binds a port of its own choosing and names it on its first line: a
// port picked here and handed over could be taken by another suite's server
// in between, and the client would then speak TLS to a plain HTTP peer.
OpensslServer::OpensslServer(const std::vector<std::string>& args) {
    TempDir dir("openssl-server");
    const std::filesystem::path out = dir / "stdout";
    std::vector<std::string> argv = {"openssl", "s_server", "-www", "-accept", "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        int null = open("/dev/null", O_RDWR);
        int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0);
        dup2(log, 1);
        dup2(null, 2);
        execvp("openssl", c_argv.data());
        _exit(127);
    }
    // It prints "ACCEPT 127.0.0.1:<port>" once it listens; until then, or until
    // it has ended, wait however long a busy machine takes.
    const std::string marker = "ACCEPT 127.0.0.1:";
    while (port_ == 0) {
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(marker, 0) == 0 && line.size() > marker.size())
                port_ = std::stoi(line.substr(marker.size()));
        if (port_ != 0) break;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            ADD_FAILURE() << "openssl s_server ended without listening";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

OpensslServer::~OpensslServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace morquel::test
