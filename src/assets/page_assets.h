#pragma once
// The page's build output (ui/dist) compiled into the program.

#include "assets/asset_table.h"

namespace orvo::assets {

AssetTable page_assets();

}  // namespace orvo::assets
