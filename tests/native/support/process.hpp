#pragma once
// Runs a program (no shell) and collects its exit code and output.
#include <string>
#include <vector>

namespace morquel::test {

struct ProcessResult {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// `input` goes to the program's standard input.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace morquel::test
