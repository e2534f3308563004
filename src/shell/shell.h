#pragma once
// The window shell: one native window whose whole content is a webview showing the
// embedded page. This interface is all the rest of the program sees of the toolkit; the
// GTK/WebKitGTK implementation lives in gtk/.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/asset_table.h"
#include "host/dropped_files.h"
#include "host/links.h"
#include "shell/call_router.h"

namespace orvo::shell {

class Window {
public:
    virtual ~Window() = default;
    virtual std::string_view label() const = 0;
    // Inner (client area) size in logical pixels.
    virtual std::expected<void, std::string> set_inner_size(int width, int height) = 0;
};

struct ShellConfig {
    assets::AssetTable page;                // served under the page origin
    assets::AssetTable window_icon;         // one PNG entry, "/32x32.png"
    nlohmann::json page_settings;           // window.__ORVO_SETTINGS__
    std::filesystem::path web_data_dir;     // the webview's persistent website data
    std::filesystem::path web_cache_dir;
    bool automation = false;                // allow WebKitWebDriver to drive the window
    std::function<void()> page_loaded;      // on the UI thread, each time the page (re)loads
    // Files dragged from the desktop and dropped at (x, y) of the view: the detail of the page's
    // "orvo-drop" event. Unset: such a drop is taken and nothing is told.
    std::function<nlohmann::json(const std::vector<host::DroppedItem>&, double, double)> files_dropped;
};

class Application;
// Runs once the window exists, before the event loop delivers any event.
using SetupStep = std::function<std::expected<void, std::string>(Application&)>;

class Application {
public:
    virtual ~Application() = default;

    // Connects to the display; answers the arguments the toolkit left over.
    virtual std::expected<std::vector<std::string>, std::string> init(int& argc, char**& argv) = 0;

    // Creates the window, runs `setup`, loads the page and runs the event loop until the
    // window is closed. `router` answers the page's calls; `links` opens new-window links.
    virtual std::expected<void, std::string> run(const ShellConfig& config, const CallRouter& router,
                                                 host::LinkOpener& links, const SetupStep& setup) = 0;

    virtual Window* window(std::string_view label) = 0;
};

// The platform's implementation.
std::unique_ptr<Application> make_application();

}  // namespace orvo::shell
