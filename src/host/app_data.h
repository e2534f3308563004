#pragma once
// The per-user application-data folder: $XDG_DATA_HOME/<identifier>, with XDG_DATA_HOME
// defaulting to ~/.local/share.

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvo::host {

inline constexpr std::string_view kAppIdentifier = "com.velmora.orvo-support-app";

// nullopt when neither XDG_DATA_HOME nor a home folder can be determined.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier = kAppIdentifier);

}  // namespace orvo::host
