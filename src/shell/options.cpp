#include "shell/options.h"

namespace orvo::shell {

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
    Options options;
    for (const auto& arg : args) {
        if (arg == "--automation")
            options.automation = true;
        else
            return std::unexpected("unknown argument `" + arg +
                                   "`: the program takes no arguments (--automation is for "
                                   "end-to-end tests only)");
    }
    return options;
}

}  // namespace orvo::shell
