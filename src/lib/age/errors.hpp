#pragma once
// The ways reading an age file can fail, as error kinds callers tell apart.
#include "lib/base/error.hpp"

namespace morquel::age {

struct HeaderError : ErrorKind {};   // not a well-formed age v1 header
struct NoMatch : ErrorKind {};       // no identity opens any recipient stanza
struct MacError : ErrorKind {};      // the header was changed after it was made
struct PayloadError : ErrorKind {};  // a chunk is damaged, missing or cut short

inline Error header_error(std::string text) { return Error::of_kind(std::move(text), HeaderError{}); }
inline Error payload_error(std::string text) { return Error::of_kind(std::move(text), PayloadError{}); }

}  // namespace morquel::age
