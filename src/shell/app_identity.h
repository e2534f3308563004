/*
 * Compile-time constants for the program's name and version and for its window's label, title,
 * size and place.
 */
#pragma once
// The program's identity and its one window, compiled in.

#include <string_view>

#include "base/identity.h"

namespace orvo::shell {

inline constexpr std::string_view kProductName = "orvo-support-app";
inline constexpr std::string_view kVersion = "0.1.0";
// The same version as kVersion, in numbers; change both together.
inline constexpr unsigned kVersionMajor = 0, kVersionMinor = 1, kVersionMicro = 0;
inline constexpr std::string_view kIdentifier = kAppIdentifier;

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Orvo Support App";
inline constexpr int kInnerWidth = 900;
inline constexpr int kInnerHeight = 654;
// Equal to the inner size, so the window can grow from its first size but not shrink.
inline constexpr int kMinWidth = 900;
inline constexpr int kMinHeight = 654;
inline constexpr int kPositionX = 10;
inline constexpr int kPositionY = 10;

}  // namespace orvo::shell
