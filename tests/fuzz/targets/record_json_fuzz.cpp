// The strict JSON reader under every record: whatever it accepts, both
// written forms read back as the same document.
#include "lib/base/json.hpp"
#include "support/fuzz_input.hpp"

using namespace morquel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto j = parse_json(fuzz::as_text(data, size));
    if (!j) {
        MQ_FUZZ_CHECK(!j.error().full().empty());
        return 0;
    }
    for (const std::string& text : {to_compact(*j), to_pretty(*j)}) {
        auto again = parse_json(text);
        MQ_FUZZ_CHECK(again.ok());
        MQ_FUZZ_CHECK(*again == *j);
    }
    MQ_FUZZ_CHECK(to_compact(*parse_json(to_compact(*j))) == to_compact(*j));
    return 0;
}
