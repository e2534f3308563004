// orvo-ref-window: the floor of this stack for benchmarks 7 and 8. One GTK 3 window of the
// program's size and position whose whole content is a WebKitGTK view showing a one-line
// static page served from memory by a custom "app" scheme, as the program serves its page.
// Nothing else: no bridge, no settings, no data folder.
//
//   orvo-ref-window [PAGE_DIR]
//
// With PAGE_DIR (diagnosis only, not the benchmark's reference) it serves that folder's
// files instead, /index.html for paths it lacks: the program's page in the bare window
// tells the page's share of the start-up time from the shell's.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

constexpr char kPage[] = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Reference</title></head>"
                         "<body><p>Orvo Support App reference page</p></body></html>";

const char* page_dir = nullptr;

const char* content_type(const std::string& path) {
    const auto dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    if (ext == "js") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "png") return "image/png";
    if (ext == "ttf") return "font/ttf";
    if (ext == "otf") return "font/otf";
    if (ext == "woff2") return "font/woff2";
    if (ext == "json") return "application/json";
    return "text/html";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = nullptr;
    gint64 size = static_cast<gint64>(std::strlen(kPage));
    std::string type = "text/html";
    if (page_dir) {
        std::string path = webkit_uri_scheme_request_get_path(request);
        if (path.empty() || path == "/" || path.find("..") != std::string::npos) path = "/index.html";
        gchar* bytes = nullptr;
        gsize length = 0;
        if (!g_file_get_contents((std::string(page_dir) + path).c_str(), &bytes, &length, nullptr)) {
            path = "/index.html";
            g_file_get_contents((std::string(page_dir) + path).c_str(), &bytes, &length, nullptr);
        }
        stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
        size = static_cast<gint64>(length);
        type = content_type(path);
    } else {
        stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(size), nullptr);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc > 1) page_dir = argv[1];
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Orvo reference window");
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 654);
    gtk_window_move(GTK_WINDOW(window), 10, 10);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
