#pragma once
// Trust on first use of the devices' host keys, kept in an OpenSSH known_hosts file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <libssh2.h>

namespace orvo {

// The known-hosts file in the application-data folder.
std::filesystem::path known_hosts_path();

// Trust on first use: records the session's host key for host and port when none is known,
// refuses a key that differs from the known one (of any key type).
std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                                 std::uint16_t port);

}  // namespace orvo
