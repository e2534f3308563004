#pragma once
// Command lines of orvo-support-app and orvo-bridge: --help and --version are answered
// before anything else starts (no display, no settings, no network), and an unknown option
// is refused with the usage. Used by both programs so that they answer alike.

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::cli {

struct Option {
    std::string_view name;     // "--sequential"
    bool takes_value = false;  // "--name=VALUE" or "--name VALUE"
};

struct Program {
    std::string_view name;   // as in "orvo-bridge 0.1.0"
    std::string_view usage;  // the usage line(s), printed with --help and after a refusal
    std::string_view help;   // what --help prints after the usage
    std::span<const Option> options;
};

enum class Outcome { run, help, version, refused };

struct Parsed {
    Outcome outcome = Outcome::run;
    std::vector<std::string> given;  // the options given, in order, values included ("--class=x")
    std::string error;               // why the command line was refused
    bool has(std::string_view name) const;
};

// Reads the arguments after the program name, left to right: the first --help or --version
// decides, unless an argument before it was refused.
Parsed parse(const Program& program, const std::vector<std::string>& args);

std::string version_line(std::string_view program);  // "orvo-bridge 0.1.0"

// Answers a command line that does not run the program: help or version on `out` (status 0),
// or the error and the usage on `err` (status 2).
int answer(const Program& program, const Parsed& parsed, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace orvo::cli
