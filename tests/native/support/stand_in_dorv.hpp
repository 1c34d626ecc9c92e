#pragma once
// Starts the stand-in Dorv (tests/dorv/server.js) as a child process for one
// test or fixture and talks to its control interface. The process ends with the
// object (and with the test binary, should that die first).
//
//   auto dorv = StandInDorv::start();          // throws on failure
//   dorv->lan_url();  dorv->relay_url();  dorv->ca_pem();  dorv->token();
//   dorv->add_fault({{"path", "/health"}, {"responses", {{{"status", 503}}}}});
//   dorv->set_mode("lan", "refuse");
//   for (auto& e : dorv->log()) ...            // method, path, query, headers, bodySize, bodySha256
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/json.hpp"

namespace morquel::test {

class StandInDorv {
public:
    struct Options {
        std::vector<std::filesystem::path> route_dirs;  // extra route modules
        std::string token;                              // the accepted device token; default the stand-in's
    };
    struct Reply {
        long status = 0;
        std::string body;
        std::string error;  // curl's text when the request failed
    };

    static std::unique_ptr<StandInDorv> start(Options options = {});
    ~StandInDorv();
    StandInDorv(const StandInDorv&) = delete;
    StandInDorv& operator=(const StandInDorv&) = delete;

    // Endpoint names: "lan" (127.0.0.1), "relay" (127.0.0.2), "foreign" (leaf of
    // another CA), "wronghost" (our CA, other host name), "plain" (http),
    // "silent" (accepts, never answers).
    std::string url(const std::string& endpoint) const;
    int port(const std::string& endpoint) const;
    std::string lan_url() const { return url("lan"); }
    std::string relay_url() const { return url("relay"); }
    const std::filesystem::path& ca_path() const { return ca_path_; }
    std::string ca_pem() const;
    std::string foreign_ca_pem() const;
    const std::string& token() const { return token_; }
    int closed_port() const { return closed_port_; }  // a port nobody listens on
    const Json& info() const { return info_; }

    // Control interface (plain HTTP on loopback); throws when it fails.
    Json control(const std::string& method, const std::string& path, const Json* body = nullptr);
    int add_fault(const Json& rule);
    void clear_faults();
    void set_mode(const std::string& endpoint, const std::string& mode);  // normal|refuse|reset|silent
    Json log(long since = 0);                                             // array of entries
    void clear_log();
    void reset();  // faults, log, modes and state back to the start
    Json state();
    Json patch_state(const Json& patch);

    // A plain request to an endpoint, trusting the stand-in's CA (for tests
    // that need the server without the app's own clients).
    Reply request(const std::string& endpoint, const std::string& method, const std::string& path,
                  const std::map<std::string, std::string>& headers = {}, const std::string& body = {});

private:
    StandInDorv() = default;
    std::filesystem::path dir_;
    std::filesystem::path ca_path_;
    std::string token_;
    std::string control_url_;
    int closed_port_ = 0;
    Json info_;
    pid_t pid_ = -1;
};

}  // namespace morquel::test
