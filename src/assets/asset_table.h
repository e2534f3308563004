#pragma once
// The page files compiled into the program: each path with its brotli-compressed bytes.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace orvo::assets {

struct Asset {
    std::string_view path;           // begins with "/"
    const char* compressed;  // brotli stream
    std::size_t compressed_size;
    std::size_t size;                 // decompressed size
};

// A view of a generated table whose entries are sorted by path (byte order).
class AssetTable {
public:
    constexpr AssetTable() = default;
    constexpr explicit AssetTable(std::span<const Asset> entries) : entries_(entries) {}

    // Exact, case-sensitive lookup.
    std::optional<Asset> find(std::string_view path) const;
    std::span<const Asset> entries() const { return entries_; }

private:
    std::span<const Asset> entries_;
};

}  // namespace orvo::assets
