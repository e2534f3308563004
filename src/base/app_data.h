#pragma once
// The per-user application-data folder: $XDG_DATA_HOME/<identifier>, with XDG_DATA_HOME
// defaulting to ~/.local/share. Everything the program keeps on disk lives there.

#include <filesystem>
#include <optional>

namespace orvo {

// nullopt when neither an absolute XDG_DATA_HOME nor a home folder (an absolute HOME, else
// the password database's) can be determined.
std::optional<std::filesystem::path> app_data_dir();

// The per-user cache folder by the same rule: $XDG_CACHE_HOME/<identifier>, with
// XDG_CACHE_HOME defaulting to ~/.cache.
std::optional<std::filesystem::path> app_cache_dir();

}  // namespace orvo
