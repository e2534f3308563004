#include "host/gtk/gio_link_opener.h"

#include <string>

#include <gio/gio.h>

#include "base/diagnostics.h"

namespace orvo::host {

namespace {

void launched(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        diag::err(std::string("opening a link failed: ") + (error != nullptr ? error->message : "unknown error"));
        g_clear_error(&error);
    }
}

}  // namespace

std::expected<void, std::string> GioLinkOpener::open(const std::string& uri) {
    // Asynchronous: finding and starting the handler must not block the window.
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launched, nullptr);
    return {};
}

}  // namespace orvo::host
