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

// The options of a command line that cli::parse let run: it has refused every other
// argument, and GTK takes its own options off the command line itself.
Options parse_options(const cli::Parsed& command_line);

}  // namespace orvo::shell
