/*
 * Helpers for the service modules: two build error texts, one reads a required text from a
 * message.
 */
#include "host/service_module.h"

#include <system_error>

#include "host/host_texts.h"

namespace orvo::host {

std::string not_allowed(std::string_view module, std::string_view cmd) {
    return std::string(texts::kServicePrefix) + std::string(module) + "." + std::string(cmd) +
           std::string(texts::kNotAllowed);
}

std::expected<std::string, std::string> text_member(const nlohmann::json& message, std::string_view key,
                                                    std::string_view kind) {
    // A missing member, one of another type and a message that is no object all give the same
    // error.
    auto it = message.find(key);
    if (it == message.end() || !it->is_string())
        return std::unexpected("invalid " + std::string(kind) + " call: `" + std::string(key) + "` must be a text");
    return it->get<std::string>();
}

// For /d/x, error 17 and the note " (non recursive)": "path: /d/x (non recursive): File exists (os
// error 17)".
std::string failure(const std::filesystem::path& path, int err, std::string_view note) {
    return std::string(texts::kPathPrefix) + path.string() + std::string(note) + ": " +
           std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace orvo::host
