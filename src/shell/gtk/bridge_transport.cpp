#include "shell/gtk/bridge_transport.h"

#include <string>

#include "bridge/call_line.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/page_origin.h"

namespace orvo::shell::gtk {

namespace {

struct Bridge {
    WebKitWebView* view;
    const CallRouter* router;
};

void settle(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    const auto* bridge = static_cast<const Bridge*>(data);
    JSCContext* context = jsc_value_get_context(value);
    if (!jsc_value_is_string(value)) {
        settle(reply, context, bridge::answer_text(nullptr, std::unexpected(std::string(
                                   "invalid call: the message must be a JSON text"))));
        return TRUE;
    }
    GString_ raw(jsc_value_to_string(value));
    std::string text(raw.get());

    // The message names no sender; the relay lives only in own-origin top frames, and
    // this refuses anything else that might reach the handler.
    const char* uri = webkit_web_view_get_uri(bridge->view);
    if (uri == nullptr || !is_own_origin(uri)) {
        settle(reply, context,
               bridge::answer_text(CallRouter::call_id(text),
                                       std::unexpected(no_scope_error(uri != nullptr ? uri : ""))));
        return TRUE;
    }

    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    bridge->router->route(text, [reply, context](std::string answer) {
        invoke_on_main([reply, context, answer = std::move(answer)] {
            settle(reply, context, answer);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    });
    return TRUE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager, WebKitWebView* view, const CallRouter& router,
                    const nlohmann::json& page_settings) {
    const std::string pattern(kOriginPattern);
    const char* allow[] = {pattern.c_str(), nullptr};
    const std::string world(kBridgeWorld);
    const std::string handler(kMessageHandler);

    WebKitUserScript* settings = webkit_user_script_new(
        settings_script(page_settings).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, settings);
    webkit_user_script_unref(settings);

    WebKitUserScript* relay = webkit_user_script_new_for_world(
        std::string(relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(manager, relay);
    webkit_user_script_unref(relay);

    // Lives as long as the process: the window's end is the process's end.
    auto* bridge = new Bridge{view, &router};
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), bridge);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(),
                                                                           world.c_str());
}

}  // namespace orvo::shell::gtk
