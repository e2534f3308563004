#pragma once
// Serves the embedded page files under app://localhost/ with real HTTP statuses, the
// Content-Type header and the content security policy.

#include <webkit2/webkit2.h>

#include "assets/asset_table.h"

namespace orvo::shell::gtk {

void register_page_scheme(WebKitWebContext* context, const assets::AssetTable& table);

}  // namespace orvo::shell::gtk
