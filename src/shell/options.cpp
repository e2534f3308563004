#include "shell/options.h"

#include <array>

namespace orvo::shell {

namespace {

// GTK 3's own options outside its debug builds; gtk_init_check takes them off the command line.
// Not --display: the webview's processes would not see it and fail to start; DISPLAY does.
constexpr std::array kOptions{
    cli::Option{"--automation"},
    cli::Option{"--class", true},
    cli::Option{"--name", true},
    cli::Option{"--gtk-module", true},
    cli::Option{"--g-fatal-warnings"},
};

}  // namespace

const cli::Program kCommandLine{
    .name = "orvo-support-app",
    .usage = "usage: orvo-support-app [--automation] [GTK-OPTION...]",
    .help = "Opens the Orvo Support App window: connect to an Orvo device over SSH, run maintenance\n"
            "commands on it and copy their output.\n"
            "\n"
            "Options:\n"
            "  --help        show this help and exit\n"
            "  --version     show the version and exit\n"
            "  --automation  let a WebDriver session (WebKitWebDriver) drive the window;\n"
            "                for end-to-end tests\n"
            "\n"
            "GTK's standard options are passed on to GTK: --class=CLASS, --name=NAME,\n"
            "--gtk-module=MODULES, --g-fatal-warnings. The display comes from DISPLAY or\n"
            "WAYLAND_DISPLAY.\n"
            "\n"
            "Settings are read from ORVO_* environment variables; see orvo-support-app(1).\n",
    .options = kOptions,
};

Options parse_options(const cli::Parsed& command_line) {
    return Options{.automation = command_line.has("--automation")};
}

}  // namespace orvo::shell
