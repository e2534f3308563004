#pragma once
// What the three transfer methods (SFTP, SCP, the shell) say about a file on the device.

#include <cstdint>
#include <string>

namespace orvo {

enum class RemoteType { file, folder, link, other };

struct RemoteEntry {
    std::string name;  // the bytes of the name, as the device has them (not necessarily UTF-8)
    RemoteType type = RemoteType::other;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since 1970 UTC
    unsigned mode = 0;       // the permission bits (07777)
    std::string target;      // a link's target, as stored
};

// A remote failure in words: the device's own where it gave any.
struct RemoteError {
    enum Kind { missing, denied, other, gone } kind = other;
    std::string text;
};

}  // namespace orvo
