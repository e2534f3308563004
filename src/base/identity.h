#pragma once
// The application identifier: the name of its data and cache folders, its desktop entry,
// its GTK application id and the schema of its stored secrets.

#include <string_view>

namespace orvo {

inline constexpr std::string_view kAppIdentifier = "com.velmora.orvo-support-app";

}  // namespace orvo
