/*
 * Copies the page's `data` text to the platform clipboard: write_text passes the first error on
 * unchanged and answers null only after the platform's write has succeeded.
 */
#include "host/clipboard.h"

namespace orvo::host {

std::span<const ClipboardService::Operation> ClipboardService::operations() {
    static constexpr Operation kOperations[] = {
        {"writeText", &ClipboardService::write_text},
    };
    return kOperations;
}

Result ClipboardService::write_text(const nlohmann::json& message) {
    auto data = text_member(message, "data", "service");
    if (!data) return std::unexpected(data.error());
    auto written = clipboard_.write_text(*data);
    if (!written) return std::unexpected(written.error());
    return nullptr;
}

}  // namespace orvo::host
