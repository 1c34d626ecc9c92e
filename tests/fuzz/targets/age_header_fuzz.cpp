// Whole age files as the vault might hold them after damage: the header is
// read strictly (what parses is the one canonical form of its stanzas), and
// a file that opens with the test vectors' identity yields exactly what an
// independent reading of its payload gives.
#include "lib/age/age.hpp"
#include "support/age_reference.hpp"
#include "support/fuzz_input.hpp"

using namespace morquel;

namespace {

constexpr size_t kMacLineRest = 1 + 43 + 1;  // " " + base64 of 32 bytes + "\n"

const age::X25519Identity& identity() {
    static const age::X25519Identity id = age::X25519Identity::parse(fuzz::kVectorIdentity).value();
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file = fuzz::as_text(data, size);

    size_t pos = 0;
    auto header = age::parse_header([&]() -> Result<std::optional<std::string>> {
        if (pos >= file.size()) return std::optional<std::string>{};
        auto nl = file.find('\n', pos);
        // As the file reader: a last line without its newline is no line.
        if (nl == std::string_view::npos) return std::optional<std::string>{};
        std::string line(file.substr(pos, nl - pos));
        pos = nl + 1;
        return std::optional<std::string>(std::move(line));
    });
    if (header) {
        MQ_FUZZ_CHECK(header->mac.size() == 32);
        MQ_FUZZ_CHECK(age::header_mac_input(header->stanzas) == header->mac_input);
        MQ_FUZZ_CHECK(file.substr(0, header->mac_input.size()) == header->mac_input);
    }

    auto dec = age::Decryptor::open(age::string_source(file));
    MQ_FUZZ_CHECK(dec.ok() == header.ok());
    if (!dec) {
        MQ_FUZZ_CHECK(dec.error().is<age::HeaderError>());
        return 0;
    }
    (void)(*dec)->is_passphrase();
    if (!(*dec)->unlock(identity())) return 0;
    auto plain = (*dec)->read_all();
    const auto payload = file.substr(header->mac_input.size() + kMacLineRest);
    auto want = fuzz::reference_open_payload(fuzz::kVectorFileKey, payload);
    MQ_FUZZ_CHECK(plain.ok() == want.has_value());
    if (plain) MQ_FUZZ_CHECK(*plain == *want);
    return 0;
}
