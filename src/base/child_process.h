#pragma once
// Running a local program to its end: its arguments as a list (no shell), extra environment
// variables, standard input from /dev/null, and its standard output and error together.

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace orvo {

struct ProgramResult {
    int exit_status = -1;  // -1 when a signal ended it
    std::string output;    // standard output and standard error, interleaved
};

// Runs argv[0] (looked up on PATH) with `extra_env` added to this process's environment. A
// program still running after `limit` is killed and answered as an error; so is one that
// cannot be started.
std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv,
                                                      const std::vector<std::pair<std::string, std::string>>& extra_env,
                                                      std::chrono::milliseconds limit);

}  // namespace orvo
