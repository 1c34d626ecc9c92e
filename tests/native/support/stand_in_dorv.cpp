/*
 * Runs a Node server as a child process and drives it over HTTP with libcurl. start() forks it and
 * waits for a port file, whose JSON supplies the addresses, token and CA path that the other
 * methods use. Tests reach the server's endpoints through request(), while faults, modes, log and
 * state go through control(); both rest on perform(). The destructor stops the child before it
 * removes the working directory.
 */
#include "support/stand_in_dorv.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace morquel::test {
namespace fs = std::filesystem;

namespace {

// libcurl calls this once for each chunk, so it appends. Returning any count other than size * n
// would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Failures come back in reply.error, not as exceptions; status stays 0 if no response arrived. A
// null ca leaves curl's default trust in place.
StandInDorv::Reply perform(const std::string& url, const std::string& method,
                           const std::map<std::string, std::string>& headers, const std::string& body,
                           const fs::path* ca) {
    StandInDorv::Reply reply;
    CURL* c = curl_easy_init();
    if (!c) {
        reply.error = "curl_easy_init";
        return reply;
    }
    curl_slist* list = nullptr;
    bool typed = false;
    for (const auto& [k, v] : headers) {
        list = curl_slist_append(list, (k + ": " + v).c_str());
        typed = typed || strcasecmp(k.c_str(), "Content-Type") == 0;
    }
    // As the app's own client: a body is no form unless the caller says so.
    if (!typed) list = curl_slist_append(list, "Content-Type:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    // The asterisk switches off proxies for every host, so proxy variables in the environment
    // cannot divert these loopback requests.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        // curl does not copy this buffer, so body must outlive the transfer. The explicit size
        // lets it hold zero bytes and makes an empty POST send a length of 0.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    if (ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca->c_str());
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) reply.error = err[0] ? err : curl_easy_strerror(rc);
    // Read even after an error: a transfer that broke off after the headers has both a status and
    // an error text.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return reply;
}

}  // namespace

std::unique_ptr<StandInDorv> StandInDorv::start(Options options) {
    std::unique_ptr<StandInDorv> d(new StandInDorv());
    char tmpl[] = "/tmp/stand-in-dorv-native.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("stand-in: mkdtemp mislukt");
    d->dir_ = tmpl;
    const fs::path port_file = d->dir_ / "ports.json";
    const fs::path log_file = d->dir_ / "server.log";
    const std::string server = std::string(MORQUEL_SOURCE_DIR) + "/tests/dorv/server.js";

    std::vector<std::string> args = {
        "node", server, "--port-file", port_file.string(), "--dir", (d->dir_ / "state").string()};
    for (const auto& r : options.route_dirs) {
        args.push_back("--routes");
        args.push_back(r.string());
    }
    if (!options.token.empty()) {
        args.push_back("--token");
        args.push_back(options.token);
    }
    // These pointers lead into the strings of args, so args must not change from here until the
    // exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("stand-in: fork mislukt");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id reveals that.
        if (getppid() != parent) _exit(1);
        int fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execvp("node", argv.data());
        _exit(127);
    }
    // Set at once, so that a throw below destroys d and its destructor stops the child and removes
    // the directory. The log is read into the message before that happens.
    d->pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(port_file)) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has already reaped the child, so the destructor must not signal this number.
            d->pid_ = -1;
            throw std::runtime_error("stand-in Dorv stopte bij de start: " + slurp(log_file));
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("stand-in Dorv kwam niet op: " + slurp(log_file));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The whole object is kept because url() and port() look endpoints up in it later. A required
    // key that is absent makes at() throw.
    auto info = parse_json(slurp(port_file));
    if (!info) throw std::runtime_error("stand-in: poortbestand onleesbaar: " + info.error().full());
    d->info_ = *info;
    d->ca_path_ = d->info_.at("ca").get<std::string>();
    d->token_ = d->info_.at("token").get<std::string>();
    d->control_url_ = d->info_.at("control").get<std::string>();
    d->closed_port_ = d->info_.at("closedPort").get<int>();
    return d;
}

StandInDorv::~StandInDorv() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // About 3 seconds (150 times 20 ms) for SIGTERM to work before SIGKILL.
        for (int i = 0; i < 150; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string StandInDorv::url(const std::string& endpoint) const {
    return info_.at("endpoints").at(endpoint).at("url").get<std::string>();
}
int StandInDorv::port(const std::string& endpoint) const {
    return info_.at("endpoints").at(endpoint).at("port").get<int>();
}
std::string StandInDorv::ca_pem() const { return slurp(ca_path_); }
std::string StandInDorv::foreign_ca_pem() const { return slurp(info_.at("foreignCa").get<std::string>()); }

// Throws on a transport error, a status of 400 or higher, or a reply that is not JSON. An empty
// reply gives a null Json, so callers that read a field with at() depend on the server sending
// one.
Json StandInDorv::control(const std::string& method, const std::string& path, const Json* body) {
    const std::string text = body ? to_compact(*body) : std::string();
    auto r = perform(control_url_ + path, method, {{"Content-Type", "application/json"}}, text, nullptr);
    if (!r.error.empty()) throw std::runtime_error("stand-in control " + path + ": " + r.error);
    if (r.status >= 400)
        throw std::runtime_error("stand-in control " + path + ": " + std::to_string(r.status) + " " + r.body);
    if (r.body.empty()) return Json();
    auto j = parse_json(r.body);
    if (!j) throw std::runtime_error("stand-in control " + path + ": " + j.error().full());
    return *j;
}

int StandInDorv::add_fault(const Json& rule) { return control("POST", "/faults", &rule).at("id").get<int>(); }
void StandInDorv::clear_faults() { control("DELETE", "/faults"); }
void StandInDorv::set_mode(const std::string& endpoint, const std::string& mode) {
    Json body = {{"mode", mode}};
    control("PUT", "/endpoints/" + endpoint, &body);
}
Json StandInDorv::log(long since) { return control("GET", "/log?since=" + std::to_string(since)).at("entries"); }
void StandInDorv::clear_log() { control("DELETE", "/log"); }
void StandInDorv::reset() { control("POST", "/reset"); }
Json StandInDorv::state() { return control("GET", "/state"); }
Json StandInDorv::patch_state(const Json& patch) { return control("PATCH", "/state", &patch); }

// Unlike control(), this hands back a status such as 503 or a failed TLS check in the Reply, so a
// test can assert on it.
StandInDorv::Reply StandInDorv::request(const std::string& endpoint, const std::string& method, const std::string& path,
                                        const std::map<std::string, std::string>& headers, const std::string& body) {
    return perform(url(endpoint) + path, method, headers, body, &ca_path_);
}

}  // namespace morquel::test
