#pragma once
// The script bridge: the relay in an isolated world of the page's top frame forwards each
// call as a JSON text; the answer text settles WebKit's reply on the UI thread.

#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/call_router.h"

namespace orvo::shell::gtk {

// Injects the page settings and the relay, and registers the reply-capable handler.
void install_bridge(WebKitUserContentManager* manager, WebKitWebView* view, const CallRouter& router,
                    const nlohmann::json& page_settings);

// Dispatches a CustomEvent `name` on the page's document from the relay's world, its detail the
// JSON text of `detail` (a text crosses script worlds intact).
void dispatch_page_event(WebKitWebView* view, std::string_view name, const nlohmann::json& detail);

}  // namespace orvo::shell::gtk
