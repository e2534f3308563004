#pragma once
// The page's own origin and what may run there: the origin test used to refuse foreign
// documents, the content security policy, and the two scripts injected at document start.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvo::shell {

inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kOrigin = "app://localhost";
inline constexpr std::string_view kEntryUri = "app://localhost/";
// Allow-list pattern for injected user scripts.
inline constexpr std::string_view kOriginPattern = "app://localhost/*";

// Reserved names of the transport between page and shell.
inline constexpr std::string_view kMessageHandler = "orvo";
inline constexpr std::string_view kBridgeWorld = "orvo-bridge";

// True for addresses of the program's own origin (app://localhost, any path).
bool is_own_origin(std::string_view uri);

// Documents a frame may navigate to: the own origin, and the empty documents a new frame
// starts with (the webview does not say which frame navigates).
bool navigation_allowed(std::string_view uri);

// The refusal given to a call from any other document.
std::string no_scope_error(std::string_view uri);

// Only the own origin for scripts, styles, fonts, images and frames; fetch may also reach
// http(s) (the catalogue download).
std::string_view content_security_policy();

// Main world, document start: window.__ORVO_SETTINGS__ as a frozen object.
std::string settings_script(const nlohmann::json& page_settings);

// Isolated world, document start: relays "orvo-call" events to the message handler and
// dispatches each answer as an "orvo-answer" event.
std::string_view relay_script();

}  // namespace orvo::shell
