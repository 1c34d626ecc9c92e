#pragma once
// A fresh folder under the system's temporary folder, removed with its contents
// when the test ends.
#include <filesystem>
#include <string>
#include <string_view>

namespace morquel::test {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "morquel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes a whole file (creating parent folders); aborts the test on failure.
void write_text(const std::filesystem::path& path, std::string_view text);
std::string read_text(const std::filesystem::path& path);
// Reads a whole file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

}  // namespace morquel::test
