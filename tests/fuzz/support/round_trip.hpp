#pragma once
// The property every record reader shares: what parses, written out, reads
// back as the same record and writes the very same bytes again.
#include <string>

#include "support/fuzz_input.hpp"

namespace morquel::fuzz {

template <class Record, class Parse, class Write>
void check_written_form_is_stable(const Record& record, Parse parse, Write write) {
    const std::string first = write(record);
    auto again = parse(first);
    MQ_FUZZ_CHECK(again.ok());
    MQ_FUZZ_CHECK(*again == record);
    MQ_FUZZ_CHECK(write(*again) == first);
}

}  // namespace morquel::fuzz
