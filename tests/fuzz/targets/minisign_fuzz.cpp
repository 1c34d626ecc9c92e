// Signatures of update archives: a .minisig file (given as its text; the app
// receives it as base64) over the reference message. Only the genuine
// signature is accepted, and then with its own trusted comment; the legacy
// form is always refused.
#include "lib/base/base64.hpp"
#include "lib/updates/minisign.hpp"
#include "support/fuzz_input.hpp"

using namespace morquel;

namespace {

// tests/data/minisign/test.pub and the message "test" it signs.
constexpr const char* kPubkeyFile =
    "untrusted comment: minisign public key 59620F1842B4E81F\n"
    "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n";
const std::string_view kMessage = "test";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view sig = fuzz::as_text(data, size);
    const auto* msg = reinterpret_cast<const std::uint8_t*>(kMessage.data());
    auto comment = updates::verify_minisign(base64_encode(kPubkeyFile), base64_encode(sig), {msg, kMessage.size()});
    // A signature can be had only from the key's owner; the one there is, is
    // the reference file's, whose trusted comment this is.
    if (comment) MQ_FUZZ_CHECK(sig.find("trusted comment: " + *comment) != std::string_view::npos);
    // The app also takes the whole text as it comes (the feed's field as is).
    (void)updates::verify_minisign(std::string(sig), std::string(sig), {msg, kMessage.size()});
    return 0;
}
