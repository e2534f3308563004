#pragma once
// The program's command line: --help, --version, --automation for end-to-end tests, and
// GTK's standard options, which GTK takes off the command line itself.

#include <expected>
#include <string>
#include <vector>

#include "cli/options.h"

namespace orvo::shell {

// Checked before the toolkit starts; --help and --version are answered from it.
extern const cli::Program kCommandLine;

struct Options {
    bool automation = false;  // let WebKitWebDriver drive the window
};

// The arguments GTK left over.
std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

}  // namespace orvo::shell
