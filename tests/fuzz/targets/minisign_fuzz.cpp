// Signatures of update archives: a .minisig file (given as its text; the app
// receives it as base64) over the reference message. Only the genuine
// signature is accepted, and then with its own trusted comment; the legacy
// form is always refused.
#include <sodium.h>

#include "lib/updates/minisign.hpp"
#include "support/fuzz_input.hpp"

using namespace morquel;

namespace {

// tests/data/minisign/test.pub and the message "test" it signs.
constexpr const char* kPubkeyFile =
    "untrusted comment: minisign public key 59620F1842B4E81F\n"
    "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n";
const std::string_view kMessage = "test";

std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view sig = fuzz::as_text(data, size);
    const auto* msg = reinterpret_cast<const std::uint8_t*>(kMessage.data());
    auto comment = updates::verify_minisign(b64(kPubkeyFile), b64(sig), {msg, kMessage.size()});
    // A signature can be had only from the key's owner; the one there is, is
    // the reference file's, whose trusted comment this is.
    if (comment) MQ_FUZZ_CHECK(sig.find("trusted comment: " + *comment) != std::string_view::npos);
    // The app also takes the whole text as it comes (the feed's field as is).
    (void)updates::verify_minisign(std::string(sig), std::string(sig), {msg, kMessage.size()});
    return 0;
}
