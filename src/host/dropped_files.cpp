/*
 * Turns a drop into the JSON detail for the page, and makes a grant only on the branch for one
 * regular file.
 */
#include "host/dropped_files.h"

#include <system_error>

namespace orvo::host {

namespace {

// The last part of a URI without a local path, for the page to name it.
std::string uri_name(std::string uri) {
    while (!uri.empty() && uri.back() == '/') uri.pop_back();
    // With its trailing slashes gone, "a/logs/" gives "logs"; a text of slashes alone ends up
    // empty, and take_drop then falls back to the whole URI.
    const auto slash = uri.rfind('/');
    return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

}  // namespace

nlohmann::json take_drop(LocalGrants& grants, const std::vector<DroppedItem>& items, double x, double y) {
    nlohmann::json detail{{"x", x}, {"y", y}};
    if (items.size() != 1) {
        detail["kind"] = "several";
        detail["count"] = items.size();
        return detail;
    }
    const DroppedItem& item = items.front();
    std::error_code error;
    // Symbolic links are followed, so a link to a regular file counts; a check that fails gives
    // false instead of throwing.
    if (item.local && item.local->is_absolute() && std::filesystem::is_regular_file(*item.local, error)) {
        grants.grant(LocalGrants::Use::push_from, *item.local);
        detail["kind"] = "file";
        detail["name"] = item.local->filename().string();
        detail["path"] = item.local->string();
        return detail;
    }
    detail["kind"] = "other";
    detail["name"] = item.local ? item.local->filename().string() : uri_name(item.uri);
    if (detail["name"].get_ref<const std::string&>().empty()) detail["name"] = item.uri;
    return detail;
}

}  // namespace orvo::host
