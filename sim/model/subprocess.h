// Runs a helper program (sox, soxi, a reference script) without a shell: an argument vector goes
// straight to the program, so no file name is ever parsed as shell syntax.
//
// NOTES
// - The program is looked up in PATH when argv[0] holds no slash.
// - Standard input is /dev/null; standard output and standard error are collected (each cut at
//   max_output bytes, the rest read and dropped, so the child never blocks on a full pipe).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace steerwell::sim {

struct ProcessResult {
    bool started = false;  // false: the program could not be run at all (reason in err)
    int status = -1;       // exit status; 128 + signal number when a signal ended it
    std::string out;
    std::string err;
    bool ok() const { return started && status == 0; }
};

ProcessResult run_process(const std::vector<std::string> &argv, size_t max_output = size_t(256) << 20);

}  // namespace steerwell::sim
