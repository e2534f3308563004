#pragma once
// Trust on first use of the devices' host keys, kept in an OpenSSH known_hosts file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <libssh2.h>

#include "ssh/known_hosts_file.h"

namespace orvo {

// The known-hosts file in the application-data folder.
std::filesystem::path known_hosts_path();

// Trust on first use: records the session's host key for host and port when none is known,
// refuses a key that differs from every one known for them (of any key type).
std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                                 std::uint16_t port);

// The key the session's peer presented in its handshake; `where` ("host:port") names the
// peer in the error text.
std::expected<known_hosts::HostKey, std::string> presented_key(LIBSSH2_SESSION* session, const std::string& where);

// Replaces every known entry for host and port with `key`, leaving the rest of the file as
// it is; a file that cannot be read or parsed is left alone and answers an error text.
std::expected<void, std::string> trust_host_key(const std::string& host, std::uint16_t port,
                                                const known_hosts::HostKey& key);

}  // namespace orvo
