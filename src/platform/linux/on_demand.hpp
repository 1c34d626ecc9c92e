#pragma once
// Libraries the app opens when one of their functions is first called, in
// place of when the program starts: what the window does not need before it
// draws is then neither loaded nor relocated before it does. Each such library
// has a file of its own here that defines the functions the program calls.
#include <dlfcn.h>

#include <functional>

namespace morquel::platform {

// Opens `soname` and lets `bind` find the functions in it. False, and the log
// says why, when the library or one of its functions is not there.
bool open_on_demand(const char* soname, const std::function<bool(void* library)>& bind);

// One function of `library` into `into`.
template <class F>
bool find_function(void* library, const char* name, F& into) {
    into = reinterpret_cast<F>(::dlsym(library, name));
    return into != nullptr;
}

}  // namespace morquel::platform
