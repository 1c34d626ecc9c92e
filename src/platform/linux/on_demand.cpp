#include "platform/linux/on_demand.hpp"

#include <string>

#include "lib/base/log.hpp"

namespace morquel::platform {

bool open_on_demand(const char* soname, const std::function<bool(void* library)>& bind) {
    // Never closed: the functions found stay in use until the process ends.
    void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (lib && bind(lib)) return true;
    const char* why = ::dlerror();
    log::error("morquel_client", std::string(soname) + " niet te laden: " + (why ? why : "een functie ontbreekt"));
    return false;
}

}  // namespace morquel::platform
