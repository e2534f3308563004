// The GTK 3 / WebKitGTK 4.1 window shell.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets/asset_server.h"
#include "base/diagnostics.h"
#include "shell/app_identity.h"
#include "shell/gtk/bridge_transport.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/scheme_handler.h"
#include "shell/page_origin.h"
#include "shell/shell.h"

namespace orvo::shell {

namespace {

using gtk::ObjectPtr;

// A thin handle on the GTK window for callers that know only the Window interface; it does not own
// the widget, so dropping it leaves the window open.
class MainWindow final : public Window {
public:
    explicit MainWindow(GtkWindow* window) : window_(window) {}
    std::string_view label() const override { return kWindowLabel; }
    std::expected<void, std::string> set_inner_size(int width, int height) override {
        // GTK would reject such a size with no more than a logged warning, so it is checked here
        // to give the caller an error.
        if (width <= 0 || height <= 0) return std::unexpected(std::string("invalid window size"));
        gtk_window_resize(window_, width, height);
        return {};
    }

private:
    GtkWindow* window_;
};

// The returned copy does not depend on the action's lifetime; a missing address becomes an empty
// text.
std::string uri_of(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri != nullptr ? uri : "";
}

// Diagnostic lines are written whole, in one piece: the web processes share this standard
// error, and a line written in parts can be split by one of theirs.
void open_outside(host::LinkOpener& links, const std::string& uri) {
    if (auto opened = host::open_link(links, uri); !opened) diag::err(opened.error());
}

// TRUE tells WebKit that the decision was made here, FALSE leaves it to WebKit's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& links = *static_cast<host::LinkOpener*>(data);
    // Must come before the cast below: a response decision is a different type and has no
    // navigation action.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = uri_of(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // target="_blank": never a second webview; mail, phone and web addresses go to
        // the desktop's default program.
        webkit_policy_decision_ignore(decision);
        open_outside(links, uri);
        return TRUE;
    }
    // Unlike a new-window request, a refused navigation is just logged and dropped; it is not
    // passed on to the desktop.
    if (!navigation_allowed(uri)) {
        diag::err("navigation refused: " + uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// window.open()
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    open_outside(*static_cast<host::LinkOpener*>(data), uri_of(action));
    // Null means no new webview, so the script's window.open() gets no window to work with.
    return nullptr;
}

// Only logs the end of the process: the page is not loaded again from here.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    diag::err(std::string("the page's web process ended (") +
              (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other reason") + ")");
}

// Runs for the first load too, since that is committed like any other, so the callback must cope
// with having nothing to drop.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer page_loaded) {
    // Committed: the page before is gone, whether reloaded or navigated away from.
    if (event == WEBKIT_LOAD_COMMITTED) (*static_cast<std::function<void()>*>(page_loaded))();
}

// Files dragged from the desktop are the window's, not the webview's: the webview would hand the
// page `File` objects without their paths (or open the file in place of the page). The handlers
// below run before the webview's own, take such a drag whole, and hand the page only what
// `files_dropped` makes of it. Drags that start inside the window (text, links of the page) and
// drags without files go to the webview as before.
struct DropTaker {
    // One taker is shared by the four drag handlers. on_drag_drop fills in the drag and its
    // position, and on_drag_data_received, which runs later when the source has sent its data,
    // reads them back.
    WebKitWebView* view;
    const ShellConfig* config;
    // Serves as a mark to compare with and holds no reference; null when no file data is awaited.
    GdkDragContext* dropped = nullptr;  // the drag whose files were asked for
    double x = 0;
    double y = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag that began in this program has a source widget, one from another program has none. The
// second test needs the source to offer a URI list, so dragged plain text is left to the webview.
bool files_from_outside(GdkDragContext* context) {
    return gtk_drag_get_source_widget(context) == nullptr &&
           g_list_find(gdk_drag_context_list_targets(context), uri_list()) != nullptr;
}

// TRUE claims the drag and keeps the webview's own handler from running; FALSE lets it run.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!files_from_outside(context)) return FALSE;
    // A copy, never a move: the source must keep its file.
    const bool copy = (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY) != 0;
    // With no copy on offer the action is 0, which shows the source that a drop is refused. A
    // source that offers only a move therefore gets 0.
    gdk_drag_status(context, copy ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
    return TRUE;
}

// This signal has no return value to claim it with, so its emission is stopped by name. Otherwise
// the webview would hear the end of a drag whose motion it was never shown.
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    if (files_from_outside(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!files_from_outside(context)) return FALSE;
    auto& taker = *static_cast<DropTaker*>(data);
    // Noted before the data is asked for, because the answer is recognised by this context and
    // needs the position of the drop.
    taker.dropped = context;
    taker.x = x;
    taker.y = y;
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

// Keeps one item for each URI, in the order sent, including those that have no local path. A
// selection without URIs gives an empty list.
std::vector<host::DroppedItem> dropped_items(GtkSelectionData* selection) {
    std::vector<host::DroppedItem> items;
    std::unique_ptr<gchar*, decltype(&g_strfreev)> uris(gtk_selection_data_get_uris(selection), &g_strfreev);
    for (gchar** uri = uris.get(); uri != nullptr && *uri != nullptr; ++uri) {
        host::DroppedItem item{.uri = *uri, .local = std::nullopt};
        gchar* hostname = nullptr;
        if (gchar* path = g_filename_from_uri(*uri, &hostname, nullptr)) {
            // file://otherhost/… names a file of another machine.
            if (hostname == nullptr || std::string_view(hostname) == "localhost") item.local = std::filesystem::path(path);
            g_free(path);
        }
        // Outside the branch because it is harmless on null, which is what a URI without a host
        // leaves here.
        g_free(hostname);
        items.push_back(std::move(item));
    }
    return items;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
    auto& taker = *static_cast<DropTaker*>(data);
    // Data the webview asked for itself, for a drag that on_drag_drop did not take, passes on to
    // it untouched.
    if (context != taker.dropped) return;
    // Stops the webview's handler, which would otherwise process the same data and finish the drag
    // a second time.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    taker.dropped = nullptr;
    const auto items = dropped_items(selection);
    // Finished before the page is told, so the source does not wait for files_dropped. The FALSE
    // says that the source must not delete its data; an empty list is reported as a failed drop.
    gtk_drag_finish(context, !items.empty(), FALSE, time);
    if (items.empty() || !taker.config->files_dropped) return;
    gtk::dispatch_page_event(taker.view, "orvo-drop", taker.config->files_dropped(items, taker.x, taker.y));
}

// Keeps the address of config, which must therefore outlive the view. Handlers connected this way
// run ahead of the webview's built-in ones for these signals, which is what lets them claim a drag
// first.
void take_desktop_drops(WebKitWebView* view, const ShellConfig& config) {
    // Lives as long as the process, as the view does.
    auto* taker = new DropTaker{.view = view, .config = &config};
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), taker);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), taker);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), taker);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), taker);
}

// The icon is optional: if it is absent or cannot be unpacked, the window silently goes without,
// while a broken image is logged.
void set_window_icon(GtkWindow* window, const assets::AssetTable& icons) {
    auto entry = icons.find("/32x32.png");
    if (!entry) return;
    auto png = assets::decompress(*entry);
    if (!png) return;
    ObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    // The close is part of the loading: it completes the image and reports one that was cut short,
    // so the pixbuf is fetched after both calls succeed.
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()), png->size(),
                                &error) &&
        gdk_pixbuf_loader_close(loader.get(), &error)) {
        // The pixbuf belongs to the loader; the window takes its own reference, so the loader can
        // go at the end of this function.
        gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader.get()));
    } else {
        diag::err(std::string("window icon: ") + (error != nullptr ? error->message : "unreadable"));
    }
    g_clear_error(&error);
}

// Calls come in the order init, then run, which builds everything and stays in the main loop until
// the window is destroyed. window() finds the window from the moment run has made it.
class GtkApplicationShell final : public Application {
public:
    std::expected<std::vector<std::string>, std::string> init(int& argc, char**& argv) override {
        const std::string name(kProductName);
        // Set before GTK starts, so that GTK finds this name and does not derive one from the
        // command line.
        g_set_prgname(name.c_str());
        g_set_application_name(std::string(kWindowTitle).c_str());
        if (!gtk_init_check(&argc, &argv))
            return std::unexpected(std::string(
                "cannot open a display: set DISPLAY (X11) or WAYLAND_DISPLAY to a running display"));
        // After the initialisation, which sets a default class: the program name with its first
        // letter in upper case. Desktops use the class to match a window to its launcher.
        gdk_set_program_class(name.c_str());
        // GTK has by now removed the options it understands from argv, so what is left, without
        // the program name, is the program's own.
        return std::vector<std::string>(argv + 1, argv + argc);
    }

    std::expected<void, std::string> run(const ShellConfig& config, const CallRouter& router,
                                         host::LinkOpener& links, const SetupStep& setup) override {
        // Held until the process ends; closing the window ends it without tearing down.
        data_.reset(config.web_data_dir.empty()
                        ? webkit_website_data_manager_new(nullptr)
                        : webkit_website_data_manager_new("base-data-directory", config.web_data_dir.c_str(),
                                                          "base-cache-directory",
                                                          config.web_cache_dir.c_str(), nullptr));
        // The data manager can be given to a context only at its creation, so it has to exist
        // first.
        context_.reset(webkit_web_context_new_with_website_data_manager(data_.get()));
        auto& context = context_;
        // Registered before the page is loaded at the end of run.
        gtk::register_page_scheme(context.get(), config.page);

        content_.reset(webkit_user_content_manager_new());
        settings_.reset(webkit_settings_new());
        auto& content = content_;
        auto& settings = settings_;
        webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
        // End-to-end runs collect the page's console on standard output.
        webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), config.automation);

        // Built with g_object_new because the context, the content manager and the automation flag
        // can be set only during construction. The new view has a floating reference, which the
        // window takes over when the view is added to it.
        auto* view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(),
            "settings", settings.get(), "is-controlled-by-automation", config.automation ? TRUE : FALSE,
            nullptr));
        // Before the load, so that the scripts are in place when the first document starts.
        gtk::install_bridge(content.get(), view, router, config.page_settings);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &links);
        g_signal_connect(view, "create", G_CALLBACK(on_create), &links);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
        take_desktop_drops(view, config);
        // An empty callback is not connected, which is why on_load_changed can call it unchecked.
        // The cast only fits the pointer into the signal's untyped data; the function is not
        // changed.
        if (config.page_loaded)
            g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed),
                             const_cast<std::function<void()>*>(&config.page_loaded));

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        window_ = std::make_unique<MainWindow>(GTK_WINDOW(window));
        configure_window(GTK_WINDOW(window), config);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        // Ends gtk_main below, and with it run.
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        // The view's close (window.close() or the automation session ending) closes the window.
        g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

        if (config.automation) enable_automation(context.get(), view);

        // setup gets this shell with its window already made, so it can look the window up by
        // label. It runs before the load: if it fails, the page is not started and its error is
        // returned.
        if (auto done = setup(*this); !done) {
            gtk_widget_destroy(window);
            return std::unexpected(done.error());
        }

        webkit_web_view_load_uri(view, std::string(kEntryUri).c_str());
        gtk_widget_show_all(window);
        gtk_widget_grab_focus(GTK_WIDGET(view));
        // Blocks here for the life of the window; the signal handlers above run from inside this
        // call.
        gtk_main();
        return {};
    }

    // The pointer stays owned by the shell. Null for another label, or before run has created the
    // window.
    Window* window(std::string_view label) override {
        return window_ && window_->label() == label ? window_.get() : nullptr;
    }

private:
    static void configure_window(GtkWindow* window, const ShellConfig& config) {
        gtk_window_set_title(window, std::string(kWindowTitle).c_str());
        gtk_window_set_role(window, std::string(kWindowLabel).c_str());
        gtk_window_set_default_size(window, kInnerWidth, kInnerHeight);
        GdkGeometry geometry{};
        geometry.min_width = kMinWidth;
        geometry.min_height = kMinHeight;
        // The mask tells GTK which fields of geometry to read; the rest stay zero and are ignored.
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(window, TRUE);
        gtk_window_set_position(window, GTK_WIN_POS_NONE);
        // A request made before the window is shown; the window manager may place it elsewhere,
        // and Wayland gives programs no say in it.
        gtk_window_move(window, kPositionX, kPositionY);
        set_window_icon(window, config.window_icon);
    }

    // Lets a WebDriver session drive the window's own view. The view must have been built with
    // is-controlled-by-automation set, as run does under the same config.automation.
    static void enable_automation(WebKitWebContext* context, WebKitWebView* view) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer v) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, std::string(kProductName).c_str());
                             webkit_application_info_set_version(info, kVersionMajor, kVersionMinor,
                                                                 kVersionMicro);
                             webkit_automation_session_set_application_info(session, info);
                             // The session keeps its own reference, so the one from the creation
                             // is given up here.
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer wv) {
                                                  // Hands over the existing view when the driver asks
                                                  // for one, so the tests work on the real page with
                                                  // its bridge.
                                                  return static_cast<WebKitWebView*>(wv);
                                              }),
                                              v);
                         }),
                         view);
    }

    // Members are destroyed in reverse order, so the context goes before the data manager it was
    // built on.
    ObjectPtr<WebKitWebsiteDataManager> data_;
    ObjectPtr<WebKitWebContext> context_;
    ObjectPtr<WebKitUserContentManager> content_;
    ObjectPtr<WebKitSettings> settings_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace

std::unique_ptr<Application> make_application() { return std::make_unique<GtkApplicationShell>(); }

}  // namespace orvo::shell
