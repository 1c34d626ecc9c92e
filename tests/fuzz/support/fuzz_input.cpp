/*
 * Gives fuzz targets their failure report and file access through one scratch folder, made on
 * first use and shared by later calls. Trouble with the harness itself throws, whereas a violated
 * property aborts.
 */
#include "support/fuzz_input.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "lib/base/files.hpp"

namespace morquel::fuzz {

// An abort runs no static destructors, so the scratch folder stays behind after a failed property.
void property_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "eigenschap geschonden (%s:%d): %s\n", file, line, what);
    std::abort();
}

namespace {
struct Scratch {
    std::filesystem::path path;
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/morquel-fuzz-XXXXXX";
        // mkdtemp overwrites the X's in place, so the path is taken from the buffer afterwards.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("geen tijdelijke map");
        path = tmpl;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
}  // namespace

const std::filesystem::path& scratch_dir() {
    static Scratch s;
    return s.path;
}

std::filesystem::path put_scratch_file(const std::string& name, std::string_view bytes) {
    auto p = scratch_dir() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so a late write error still shows in the check.
    out.close();
    if (!out) throw std::runtime_error("schrijven mislukt: " + p.string());
    return p;
}

std::string read_whole(const std::filesystem::path& path) {
    // A read that fails is a broken harness, never an empty input.
    auto r = read_file(path);
    if (!r) throw std::runtime_error(r.error().full());
    return std::move(*r);
}

}  // namespace morquel::fuzz
