#pragma once
// The page services' own texts; tests compare against them literally.

#include <string_view>

namespace orvo::host::texts {

inline constexpr std::string_view kTraversal =
    "cannot traverse directory, rewrite the path without the use of `../`";
inline constexpr std::string_view kOutOfScope = "path not allowed on the configured scope: ";
inline constexpr std::string_view kPathPrefix = "path: ";
inline constexpr std::string_view kNonRecursive = " (non recursive)";
inline constexpr std::string_view kNoBaseFolder = "the application-data folder cannot be determined";
inline constexpr std::string_view kNotUtf8 = "the file is not valid UTF-8 text";
// "path: …/data/devices.json: not a device book: entry 2 is not a device"
inline constexpr std::string_view kNotABook = "not a device book: ";
// Why a device's gateway cannot serve: two hops at most.
inline constexpr std::string_view kGatewayBehindGateway = "its gateway is reached through a gateway itself (two hops at most)";
inline constexpr std::string_view kGatewayItself = "it names itself as its gateway";
// "service `Fs.removeFile` is not in the allow-list"
inline constexpr std::string_view kServicePrefix = "service `";
inline constexpr std::string_view kNotAllowed = "` is not in the allow-list";
inline constexpr std::string_view kSecretUnavailable = "protected storage unavailable: ";
// "Cannot pull into /home/t/x.log: that file was not chosen in the program's file chooser (choose it with Pull…)"
inline constexpr std::string_view kNotChosenPull = "Cannot pull into ";
inline constexpr std::string_view kNotChosenPush = "Cannot push from ";
inline constexpr std::string_view kNotChosenSuffix =
    ": that file was not chosen in the program's file chooser (choose it with Pull\u2026 or Push\u2026)";

}  // namespace orvo::host::texts
