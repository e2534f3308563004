// orvo-support-app: builds the application (settings, page services, the embedded page),
// runs the window, and ends the process as soon as the window is closed.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <glib.h>

#include "assets/page_assets.h"
#include "base/app_data.h"
#include "base/diagnostics.h"
#include "base/task_pool.h"
#include "bridge/dispatcher.h"
#include "commands/placeholders.h"
#include "core/app_state.h"
#include "host/dialogs.h"
#include "host/gtk/gio_link_opener.h"
#include "host/gtk/gtk_dialogs.h"
#include "host/dropped_files.h"
#include "host/gtk/gtk_clipboard.h"
#include "host/local_grants.h"
#include "host/page_services.h"
#include "host/secret/libsecret_store.h"
#include "settings/settings.h"
#include "shell/app_identity.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/options.h"
#include "shell/shell.h"
#include "version.h"

namespace orvo::assets {
AssetTable window_icon_assets();
}

namespace {

[[noreturn]] void fatal(const std::string& message) {
    orvo::diag::err("orvo-support-app: " + message);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvo;

    // Answered before the toolkit starts, so that they work without a display.
    const auto command_line = cli::parse(shell::kCommandLine, {argv + 1, argv + argc});
    if (command_line.outcome != cli::Outcome::run) return cli::answer(shell::kCommandLine, command_line);

    auto app = shell::make_application();
    if (auto rest = app->init(argc, argv); !rest) fatal("running the application failed: " + rest.error());
    const auto options = shell::parse_options(command_line);
    if (!options.automation) {
        // No remote inspector outside end-to-end runs, whatever the environment says.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }

    const Settings settings = Settings::from_env();
    TaskPool pool;
    const auto app_data = app_data_dir();

    host::GtkTextClipboard clipboard;
    host::LibsecretStore secrets;
    host::GioLinkOpener links;
    // End-to-end runs answer the dialogs from a queue the page fills (Dialog.preset).
    host::GtkDialogUi dialog_ui;
    host::PresetDialogUi preset_ui(dialog_ui);
    // The local files the page's transfers may touch: those chosen in the dialogs.
    host::LocalGrants grants;
    const host::Platform platform{
        .app_data = app_data,
        .clipboard = clipboard,
        .secrets = secrets,
        .dialogs = options.automation ? static_cast<host::DialogUi*>(&preset_ui) : &dialog_ui,
        .preset = options.automation ? &preset_ui : nullptr,
        .after = &shell::gtk::invoke_after,
        .grants = &grants,
    };
    host::PageServices services(platform, [&pool](std::function<void()> task) { pool.post(std::move(task)); });

    // Created by the setup step, once the window exists.
    std::unique_ptr<AppState> state;
    std::unique_ptr<Dispatcher> dispatcher;

    const shell::CallRouter router(
        [&dispatcher, &grants](const std::string& name, const nlohmann::json& args, Reply reply, LiveText live_text) {
            if (!dispatcher) return reply(std::unexpected(std::string("the application is not set up")));
            if (auto refused = host::refuse_ungranted(grants, name, args)) return reply(std::unexpected(std::move(*refused)));
            dispatcher->dispatch(name, args, std::move(reply), std::move(live_text));
        },
        [&services](const nlohmann::json& args, const Reply& reply) { services.handle(args, reply); });

    shell::ShellConfig config;
    config.page = assets::page_assets();
    config.window_icon = assets::window_icon_assets();
    config.page_settings = settings.page_settings();
    // Named in the reports the page saves.
    config.page_settings["version"] = std::string(kVersion);
    // What the Ansible export writes in place of the program's own replacements.
    config.page_settings["placeholders"] = commands::placeholder_table();
    if (app_data) {
        config.web_data_dir = *app_data / "webview";
        if (auto cache = app_cache_dir()) config.web_cache_dir = *cache;
    }
    config.automation = options.automation;
    // A page loaded again starts afresh: what the one before had under way is dropped.
    config.page_loaded = [&services] { services.page_loaded(); };
    // A file dropped on the window may be pushed, as one chosen with Push… may.
    config.files_dropped = [&grants](const std::vector<host::DroppedItem>& items, double x, double y) {
        return host::take_drop(grants, items, x, y);
    };

    auto ran = app->run(config, router, links, [&](shell::Application& application)
                                                   -> std::expected<void, std::string> {
        state = std::make_unique<AppState>();
        dispatcher = std::make_unique<Dispatcher>(*state, settings, pool);
        shell::Window* main_window = application.window(shell::kWindowLabel);
        if (main_window == nullptr) return std::unexpected(std::string("no window labelled \"main\""));
        return main_window->set_inner_size(shell::kInnerWidth, shell::kInnerHeight);
    });
    if (!ran) fatal("running the application failed: " + ran.error());

    // The window is closed: end now, without waiting for running commands or closing the
    // SSH session; the system closes its connection.
    std::fflush(nullptr);
    std::_Exit(0);
}
