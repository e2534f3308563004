#pragma once
// Files dragged from the desktop onto the window. The window's host takes such a drop before
// the webview sees it, so the page never gets a local path from the drop itself; the host grants
// the one file dropped for a push (as the open chooser does) and tells the page its name, its
// path and where it fell, in the detail of an "orvo-drop" event:
//   {"x":X,"y":Y,"kind":"file","name":"app.conf","path":"/home/t/app.conf"}  one regular file
//   {"x":X,"y":Y,"kind":"other","name":"logs"}   one item that is no local regular file (a folder,
//                                                 a device, a remote address): nothing granted
//   {"x":X,"y":Y,"kind":"several","count":N}     more than one item: nothing granted

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/local_grants.h"

namespace orvo::host {

// One item of the drag's URI list: its local path where it names one on this machine.
struct DroppedItem {
    std::string uri;
    std::optional<std::filesystem::path> local;
};

// The detail of the page's "orvo-drop" event for a drop at (x, y) of the view; grants the path
// of a single regular file for one push.
nlohmann::json take_drop(LocalGrants& grants, const std::vector<DroppedItem>& items, double x, double y);

}  // namespace orvo::host
