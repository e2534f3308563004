/*
 * Turns a request path into the body, type and path of a page file from the table. The path is
 * first normalised into a lookup key, then tried as it is, with ".html" appended, and last as the
 * index page; the entry that matches is decompressed for this one answer. Failures come back as
 * values: 404 when even the index page is absent, 500 when the stored bytes do not unpack to their
 * recorded size.
 */
#include "assets/asset_server.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace orvo::assets {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Invalid escapes stay as they are: the lookup then simply finds nothing.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Both digits must be present, so a "%4" at the end is copied as it is. Decoded output is
        // not scanned again: "%2541" gives "%41", not "A".
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]);
            int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

constexpr std::string_view kIndex = "/index.html";

}  // namespace

std::string normalize_request_path(std::string_view request_path) {
    std::string_view p = request_path;
    // The query is cut before decoding so that an escaped "?" stays part of the name: "/a%3Fb?x=1"
    // becomes "/a?b".
    p = p.substr(0, p.find_first_of("?#"));
    std::string path = percent_decode(p);
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) return std::string(kIndex);
    if (path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Only the last path segment is searched, so the dot in "/v1.2/readme" does not count as an
    // extension.
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        auto ext = name.substr(dot);
        for (const auto& [e, type] : types) {
            // Equal lengths keep ".js" from matching ".json" and keep std::equal within e. Only
            // the path's letters are lowered, so entries in the table above must be lower case.
            if (ext.size() == e.size() &&
                std::equal(ext.begin(), ext.end(), e.begin(), [](char a, char b) {
                    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                }))
                return type;
        }
    }
    return "application/octet-stream";
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
    std::string out(asset.size, '\0');
    std::size_t decoded = out.size();
    auto result = BrotliDecoderDecompress(asset.compressed_size,
                                          reinterpret_cast<const std::uint8_t*>(asset.compressed), &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // A stream longer than asset.size fails for lack of room; a shorter one succeeds but leaves
    // decoded smaller, hence the second test.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
        return std::unexpected("damaged page file: " + std::string(asset.path));
    return out;
}

std::expected<ServedAsset, AssetFailure> serve_asset(const AssetTable& table,
                                                     std::string_view request_path,
                                                     std::ostream& diagnostics) {
    const std::string path = normalize_request_path(request_path);
    auto asset = table.find(path);
    if (!asset) {
        diagnostics << "Asset `" + path + "` not found; fallback to " + path + ".html\n" << std::flush;
        asset = table.find(path + ".html");
    }
    if (!asset) asset = table.find(kIndex);
    if (!asset) return std::unexpected(AssetFailure{404, "asset not found: " + path});

    auto body = decompress(*asset);
    if (!body) return std::unexpected(AssetFailure{500, body.error()});
    // The type follows the entry found, not the request: an unknown "/x.js" that fell back to the
    // index page is sent as text/html.
    return ServedAsset{std::string(asset->path), std::string(content_type_for(asset->path)),
                       std::move(*body)};
}

}  // namespace orvo::assets
