/*
 * Looks up a path by binary search, which needs the entries in byte order; the equality test then
 * rejects a mere neighbour.
 */
#include "assets/asset_table.h"

#include <algorithm>

namespace orvo::assets {

std::optional<Asset> AssetTable::find(std::string_view path) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const Asset& a, std::string_view p) { return a.path < p; });
    if (it == entries_.end() || it->path != path) return std::nullopt;
    return *it;
}

}  // namespace orvo::assets
