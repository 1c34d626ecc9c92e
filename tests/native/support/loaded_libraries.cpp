/*
 * Searches each line of /proc/self/maps for the given text; if the file cannot be read the answer
 * is false.
 */
#include "support/loaded_libraries.hpp"

#include <fstream>
#include <string>

namespace morquel::test {

bool library_loaded(std::string_view file) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(file) != std::string::npos) return true;
    return false;
}

}  // namespace morquel::test
