#pragma once
// Trust on first use of the devices' host keys, kept in an OpenSSH known_hosts file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <libssh2.h>

#include "ssh/known_hosts_file.h"

namespace orvo {

// The known-hosts file in the application-data folder.
std::filesystem::path known_hosts_path();

// The functions below by the entry's name in the file (known_hosts::entry_name, or
// gateway_entry_name for a device behind a gateway); `where` names the device in texts.
std::expected<void, std::string> verify_host_key_named(LIBSSH2_SESSION* session, const std::string& name,
                                                       const std::string& where);
void prefer_known_key_types_named(LIBSSH2_SESSION* session, const std::string& name);
std::expected<std::vector<known_hosts::Entry>, std::string> recorded_entries_named(const std::string& name);
std::expected<void, std::string> trust_host_key_named(const std::string& name, const known_hosts::HostKey& key);

// Trust on first use: records the session's host key for host and port when none is known,
// refuses a key that differs from every one known for them (of any key type).
std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                                 std::uint16_t port);

// The host-key algorithms in libssh2's order of preference (`supported`), with those that
// sign with a key type in `known` moved to the front, as OpenSSH's client orders them: a
// device is asked for the key already recorded for it rather than another of its keys.
std::string host_key_order(std::span<const std::string> supported, std::span<const std::string> known);

// Orders the session's host-key algorithms by host_key_order for the key types recorded
// for host and port; before the handshake. A file that cannot be read changes nothing here
// (the check after the handshake reports it).
void prefer_known_key_types(LIBSSH2_SESSION* session, const std::string& host, std::uint16_t port);

// The key the session's peer presented in its handshake; `where` ("host:port") names the
// peer in the error text.
std::expected<known_hosts::HostKey, std::string> presented_key(LIBSSH2_SESSION* session, const std::string& where);

// The entries recorded for host and port, found as verify_host_key finds them (a file that
// does not exist holds none), and the name the file gives the device ("[host]:port", in lower
// case as OpenSSH's client looks it up).
struct RecordedEntries {
    std::string name;
    std::vector<known_hosts::Entry> entries;
};
std::expected<RecordedEntries, std::string> recorded_entries(const std::string& host, std::uint16_t port);

// Replaces every known entry for host and port with `key`, leaving the rest of the file as
// it is; a file that cannot be read or parsed is left alone and answers an error text.
std::expected<void, std::string> trust_host_key(const std::string& host, std::uint16_t port,
                                                const known_hosts::HostKey& key);

}  // namespace orvo
