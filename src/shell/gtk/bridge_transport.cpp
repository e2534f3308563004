#include "shell/gtk/bridge_transport.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "bridge/call_line.h"
#include "bridge/json_text.h"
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

// One page call on the UI thread: its reply waits for the live output evaluated into the
// page before it, so the page never sees an event after the answer. Its events go to the
// page one at a time, each once the one before has run, so that the page's thread gets a
// turn (timers, input) between them however the web process schedules queued scripts.
struct PendingCall {
    WebKitWebView* view;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::deque<std::string> scripts;  // event scripts not handed to the page yet
    bool script_running = false;
    std::optional<std::string> answer;

    PendingCall(WebKitWebView* v, WebKitScriptMessageReply* r, JSCContext* c) : view(v), reply(r), context(c) {
        webkit_script_message_reply_ref(reply);
        g_object_ref(context);
    }
    ~PendingCall() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    void settle_when_due() {
        if (!answer || script_running || !scripts.empty()) return;
        settle(reply, context, *answer);
        answer.reset();
    }
};

// A piece of live output reaches the page as the detail of an "orvo-event": one text, the
// call's id and a line break before the output. A text crosses from the relay's world to the
// page's as it is, and the output is escaped once, as a string literal of the script
// (JSON's string form is one), so the page's thread neither parses it twice nor decodes JSON.
std::string event_script(const nlohmann::json& id, std::string text) {
    std::string detail = id.dump();
    detail += '\n';
    detail += text;
    text.clear();
    text.shrink_to_fit();
    return "document.dispatchEvent(new CustomEvent(\"orvo-event\", {detail: " +
           bridge::to_json_text(nlohmann::json(std::move(detail))) + "}));";
}

void run_next_script(const std::shared_ptr<PendingCall>& call) {
    if (call->script_running || call->scripts.empty()) return;
    call->script_running = true;
    const std::string script = std::move(call->scripts.front());
    call->scripts.pop_front();
    const std::string world(kBridgeWorld);
    webkit_web_view_evaluate_javascript(
        call->view, script.data(), static_cast<gssize>(script.size()), world.c_str(), nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<PendingCall>> pending(static_cast<std::shared_ptr<PendingCall>*>(data));
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(value);
            (*pending)->script_running = false;
            run_next_script(*pending);
            (*pending)->settle_when_due();
        },
        new std::shared_ptr<PendingCall>(call));
}

void emit_event(const std::shared_ptr<PendingCall>& call, const nlohmann::json& id, std::string text) {
    call->scripts.push_back(event_script(id, std::move(text)));
    run_next_script(call);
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
    // As bytes, with their length: a text after the call (a piece of a saved result) may
    // hold a NUL character, which a C string would end at.
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> raw(jsc_value_to_string_as_bytes(value), &g_bytes_unref);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(raw.get(), &size));
    const std::string_view text(bytes != nullptr ? bytes : "", size);

    // The message names no sender; the relay lives only in own-origin top frames, and
    // this refuses anything else that might reach the handler.
    const char* uri = webkit_web_view_get_uri(bridge->view);
    if (uri == nullptr || !is_own_origin(uri)) {
        settle(reply, context,
               bridge::answer_text(CallRouter::call_id(text),
                                       std::unexpected(no_scope_error(uri != nullptr ? uri : ""))));
        return TRUE;
    }

    // Touched only on the UI thread: the router's threads hand over through invoke_on_main,
    // which keeps their order.
    auto call = std::make_shared<PendingCall>(bridge->view, reply, context);
    bridge->router->route(
        text,
        [call](std::string answer) {
            invoke_on_main([call, answer = std::move(answer)]() mutable {
                call->answer = std::move(answer);
                call->settle_when_due();
            });
        },
        [call](const nlohmann::json& id, std::string output) {
            invoke_on_main([call, id, output = std::move(output)]() mutable { emit_event(call, id, std::move(output)); });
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

void dispatch_page_event(WebKitWebView* view, std::string_view name, const nlohmann::json& detail) {
    const std::string script = "document.dispatchEvent(new CustomEvent(" + nlohmann::json(std::string(name)).dump() +
                               ", {detail: " + bridge::to_json_text(nlohmann::json(bridge::to_json_text(detail))) +
                               "}));";
    const std::string world(kBridgeWorld);
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), world.c_str(), nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace orvo::shell::gtk
