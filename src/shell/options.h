#pragma once
// The program's command line: nothing, or --automation for end-to-end tests.

#include <expected>
#include <string>
#include <vector>

namespace orvo::shell {

struct Options {
    bool automation = false;  // let WebKitWebDriver drive the window
};

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

}  // namespace orvo::shell
