#include "platform/linux/gtk_app.hpp"

#include <cstdio>
#include <cstdlib>

namespace morquel::platform::gtk {

[[noreturn]] void run(GeneratedContext, Hooks) {
    std::fputs("het venster is nog niet gebouwd\n", stderr);
    std::exit(101);
}

}  // namespace morquel::platform::gtk
