#pragma once
// Links that the page opens in a new window go to the desktop's default program, and only
// when they look like a mail, telephone or web address.

#include <expected>
#include <string>
#include <string_view>

namespace orvo::host {

// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool link_allowed(std::string_view uri);

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Called on the UI thread with an address that passed link_allowed().
    virtual std::expected<void, std::string> open(const std::string& uri) = 0;
};

// Opens `uri` when it is allowed; refused addresses open nothing.
std::expected<void, std::string> open_link(LinkOpener& opener, const std::string& uri);

}  // namespace orvo::host
