/*
 * Decides which documents count as the program's own and supplies the policy and scripts that
 * apply to them. The navigation test builds on the origin test and widens it by two empty
 * documents. The scripts are returned as text for the caller to inject.
 */
#include "shell/page_origin.h"

namespace orvo::shell {

bool is_own_origin(std::string_view uri) {
    if (!uri.starts_with(kOrigin)) return false;
    const std::string_view rest = uri.substr(kOrigin.size());
    // "app://localhost.evil/", "app://localhost:8080/" or "app://localhost@x/" are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The about: addresses must match exactly, so "about:blank#x" is refused.
bool navigation_allowed(std::string_view uri) {
    return is_own_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

std::string no_scope_error(std::string_view uri) {
    return "no scope is defined for the document at " + std::string(uri.empty() ? "(unknown)" : uri) +
           "; only the program's own pages may call it";
}

// connect-src admits any http or https host, while scripts must come from the page's own origin
// and inline script stays blocked. Inline styles are permitted.
std::string_view content_security_policy() {
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data:; font-src 'self' data:; frame-src 'self'; "
           "connect-src 'self' http: https:; object-src 'none'; base-uri 'self'; "
           "form-action 'self'";
}

// Invalid UTF-8 in a setting becomes U+FFFD instead of making dump throw. The property can be
// neither rewritten nor redefined, so the script must run once per window.
std::string settings_script(const nlohmann::json& page_settings) {
    // ASCII-only JSON is a valid script literal; "<" is escaped by nothing here because
    // the text is a user script, never parsed as HTML.
    const std::string literal = page_settings.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // Frozen all the way down: the placeholder table is a list of records.
    return "Object.defineProperty(window, \"__ORVO_SETTINGS__\", {value: (function freeze(o) { "
           "for (const v of Object.values(o)) if (typeof v === \"object\" && v !== null) freeze(v); "
           "return Object.freeze(o); })(" +
           literal + "), writable: false, configurable: false, enumerable: false});";
}

// A rejected call still needs its id. For {"id":7} followed by a newline and text, parsing the
// whole fails and the first line yields 7. Without a newline, indexOf gives -1, which >>> 0 turns
// into 4294967295, so slice keeps the whole text. The handler name in the script must equal
// kMessageHandler.
std::string_view relay_script() {
    return R"JS((() => {
  const handler = window.webkit.messageHandlers.orvo;
  const answer = (text) =>
    document.dispatchEvent(new CustomEvent("orvo-answer", { detail: text }));
  document.addEventListener("orvo-call", (event) => {
    const detail = event.detail;
    // Read only for an error answer: parsing every call would cost a pass over each piece
    // of a large saved text on the page's thread. A call with a text after it has its JSON
    // on the first line.
    const parsed = (text) => { try { return JSON.parse(text).id ?? null; } catch (e) { return undefined; } };
    const idOf = () => parsed(detail) ?? parsed(detail.slice(0, detail.indexOf("\n") >>> 0)) ?? null;
    // Only a text is sent, so the message can always be delivered and answered.
    if (typeof detail !== "string") {
      answer(JSON.stringify({ id: idOf(), err: "invalid call: the event detail must be a JSON text" }));
      return;
    }
    handler.postMessage(detail).then(
      (text) => answer(text),
      (error) => answer(JSON.stringify({ id: idOf(), err: String((error && error.message) || error) })));
  });
})();)JS";
}

}  // namespace orvo::shell
