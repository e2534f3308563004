/*
 * Checks an address against a pattern before the platform's opener sees it.
 */
#include "host/links.h"

#include <regex>

namespace orvo::host {

bool link_allowed(std::string_view uri) {
    // Compiled once. At least two characters must follow the prefix: "tel:12" passes, "tel:1" does
    // not.
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(uri.begin(), uri.end(), pattern);
}

std::expected<void, std::string> open_link(LinkOpener& opener, const std::string& uri) {
    if (!link_allowed(uri)) return std::unexpected("link refused: " + uri);
    return opener.open(uri);
}

}  // namespace orvo::host
