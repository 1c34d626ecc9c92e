#pragma once
// Whether a shared library is mapped into this process now.
#include <string_view>

namespace morquel::test {

// `file` is a part of the library's file name, such as "/libcurl.so".
bool library_loaded(std::string_view file);

}  // namespace morquel::test
