// The loopback proxy's request rules over what a local program may send: the
// request target, Origin, Content-Length and Authorization (the input's
// lines, in that order). A target that passes is under the secret prefix and
// leaves as a clean origin-form path; the other rules agree with plain
// readings of their headers.
#include <charconv>

#include "proxy/proxy_rules.hpp"
#include "support/fuzz_input.hpp"

using namespace morquel;
using namespace morquel::proxy;

namespace {

constexpr std::string_view kPrefix = "/p/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string_view next_line(std::string_view& in) {
    auto nl = in.find('\n');
    auto line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
    return line;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::string_view(" \t\r\n\v\f").find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && std::string_view(" \t\r\n\v\f").find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

bool clean(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7f || c == '#') return false;
    return true;
}

// The path the target names, the absolute form taken apart by hand.
std::string_view path_of(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() && ascii_lower(target.substr(0, scheme.size())) == scheme) {
            auto rest = target.substr(scheme.size());
            auto at = rest.find_first_of("/?");
            return at == std::string_view::npos || rest[at] == '?' ? std::string_view("/") : rest.substr(at);
        }
    }
    return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in = fuzz::as_text(data, size);
    const auto target = next_line(in);
    const auto origin = next_line(in);
    const auto length = next_line(in);
    const auto auth = next_line(in);

    MQ_FUZZ_CHECK(starts_with_constant_time(target, kPrefix) == target.starts_with(kPrefix));
    if (auto out = rebuild_target(target, kPrefix)) {
        auto path = path_of(target);
        path = path.substr(0, path.find('?'));
        MQ_FUZZ_CHECK(path.starts_with(kPrefix));
        auto rest = path.substr(kPrefix.size());
        MQ_FUZZ_CHECK(rest.empty() || rest.front() == '/');
        MQ_FUZZ_CHECK(out->front() == '/');
        MQ_FUZZ_CHECK(clean(*out));
        MQ_FUZZ_CHECK(target_path(*out) == (rest.empty() ? std::string_view("/") : rest));
        MQ_FUZZ_CHECK(rebuild_target(kPrefix.data() + *out, kPrefix) == out);
    }

    if (auto o = allowed_origin(origin)) MQ_FUZZ_CHECK(*o == "morquel://app" && origin == *o);

    std::optional<std::uint64_t> want;
    if (is_visible_ascii(length)) {
        auto v = trim(length);
        if (v.starts_with('+')) v.remove_prefix(1);
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (!v.empty() && v.front() != '-' && ec == std::errc() && end == v.data() + v.size()) want = n;
    }
    MQ_FUZZ_CHECK(parse_content_length(length) == want);

    if (auto token = bearer_token(auth)) {
        MQ_FUZZ_CHECK(!token->empty());
        MQ_FUZZ_CHECK(is_visible_ascii(*token));
        MQ_FUZZ_CHECK(auth.substr(0, 7) == "Bearer " || auth.substr(0, 7) == "bearer ");
        MQ_FUZZ_CHECK(trim(auth.substr(7)) == *token);
    }
    return 0;
}
