#pragma once
// How the page scheme answers a request from the embedded table: path normalisation,
// the ".html" and index.html fallbacks, content types. No toolkit dependency.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "assets/asset_table.h"

namespace orvo::assets {

struct ServedAsset {
    std::string path;          // the table entry answered
    std::string content_type;  // also sent as the Content-Type header
    std::string body;          // freshly decompressed bytes
};

struct AssetFailure {
    int status;           // 404 not found, 500 damaged entry
    std::string message;  // plain-text body
};

// Request path → lookup key: query and fragment dropped, percent-escapes decoded,
// trailing "/" removed; "" stands for /index.html.
std::string normalize_request_path(std::string_view request_path);

std::string_view content_type_for(std::string_view path);

// Serves one request. Writes the fallback diagnostic line to `diagnostics`.
std::expected<ServedAsset, AssetFailure> serve_asset(const AssetTable& table,
                                                     std::string_view request_path,
                                                     std::ostream& diagnostics);

// Decompresses one entry into a fresh buffer; nothing is cached.
std::expected<std::string, std::string> decompress(const Asset& asset);

}  // namespace orvo::assets
