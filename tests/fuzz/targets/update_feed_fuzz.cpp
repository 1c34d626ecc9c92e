// The Dorv's update feed and the archive address it names: an address that
// passes is the proxy's, followed by a plain path (no dot segments, no second
// slash, nothing a later parser would read differently). Version texts from
// the feed compare consistently.
#include "lib/updates/feed.hpp"
#include "lib/updates/semver.hpp"
#include "support/fuzz_input.hpp"

using namespace morquel;
using namespace morquel::updates;

namespace {

constexpr std::string_view kProxy = "http://127.0.0.1:41234/p/0123456789abcdef";
const std::vector<std::string> kOrigins = {"https://dorv.local:8443", "https://relay.example/r/1"};

bool plain(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
    for (unsigned char c : path)
        if (c <= 0x20 || c == 0x7f || c == '\\' || c == '#') return false;
    for (std::string_view bad : {"/./", "/../"})
        if ((std::string(path) + "/").find(bad) != std::string::npos) return false;
    return true;
}

void check_versions(std::string_view a, std::string_view b) {
    auto ab = compare_versions(a, b);
    auto ba = compare_versions(b, a);
    MQ_FUZZ_CHECK(ab.has_value() == ba.has_value());
    if (ab) MQ_FUZZ_CHECK((*ab < 0) == (*ba > 0) && (*ab == 0) == (*ba == 0));
    if (auto aa = compare_versions(a, a)) MQ_FUZZ_CHECK(*aa == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto release = parse_feed(text, kTarget);
    // Without a parsable feed the input's lines are taken as an archive
    // address and two versions.
    std::string_view url = text, rest;
    if (release) {
        url = release->url;
        check_versions(release->version, "1.2.4");
    } else if (auto nl = text.find('\n'); nl != std::string_view::npos) {
        url = text.substr(0, nl);
        rest = text.substr(nl + 1);
        auto nl2 = rest.find('\n');
        check_versions(rest.substr(0, nl2), nl2 == std::string_view::npos ? "" : rest.substr(nl2 + 1));
    }
    if (auto address = archive_address(url, kProxy, kOrigins)) {
        MQ_FUZZ_CHECK(address->starts_with(std::string(kProxy) + "/"));
        const std::string_view after = std::string_view(*address).substr(kProxy.size());
        MQ_FUZZ_CHECK(plain(after.substr(0, after.find('?'))));
    }
    return 0;
}
