/*
 * Answers the webview's requests for the page scheme from an asset table. Registration passes the
 * table to serve as callback data; serve checks the origin, looks up the path and hands the
 * outcome to respond. Refusals and failed lookups go through respond too, so they carry the same
 * security headers as a served asset.
 */
#include "shell/gtk/scheme_handler.h"

#include <sstream>
#include <string>

#include <libsoup/soup.h>

#include "assets/asset_server.h"
#include "base/diagnostics.h"
#include "shell/page_origin.h"

namespace orvo::shell::gtk {

namespace {

void respond(WebKitURISchemeRequest* request, guint status, const std::string& content_type,
             const std::string& body) {
    // g_bytes_new copies the body, so WebKit can read the stream after the caller's string is
    // gone.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(content_security_policy()).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The stream, the response and the request hold references of their own by now, so these calls
    // drop only the local ones.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& table = *static_cast<const assets::AssetTable*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A null address becomes an empty text, which fails the origin test and gets the 404.
    if (!is_own_origin(uri != nullptr ? uri : "")) {
        respond(request, 404, "text/plain", "unknown page origin");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::ostringstream notes;
    auto served = assets::serve_asset(table, path != nullptr ? path : "", notes);
    // Notes are logged whether or not the lookup succeeded, so a 200 may leave a diagnostic too.
    if (const std::string text = notes.str(); !text.empty()) diag::err_raw(text);
    if (served)
        respond(request, 200, served->content_type, served->body);
    else
        respond(request, static_cast<guint>(served.error().status), "text/plain", served.error().message);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const assets::AssetTable& table) {
    const std::string scheme(kScheme);
    // Only the table's address is kept and no destroy function is given, so the table must outlive
    // the requests on this context. serve reads it back as const.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           const_cast<assets::AssetTable*>(&table), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure origin of its own: local storage, module scripts and fetch work as on https.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace orvo::shell::gtk
