#pragma once
// The OpenSSH known_hosts format, edited as text: entries for one host and port are found
// (plain or hashed "|1|salt|hash" names) and replaced, while every other line - other hosts,
// markers, comments, blank lines - is kept byte for byte. Nothing here touches a file.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::known_hosts {

// A public host key in SSH wire form; `type` is the name at its start ("ssh-ed25519").
struct HostKey {
    std::string type;
    std::string blob;
};

// The key of a wire-form blob, or nullopt-like error text when the blob does not start with
// a key type name.
std::expected<HostKey, std::string> key_from_blob(std::string blob);

// The name OpenSSH gives a host and port: "host" for port 22, "[host]:port" otherwise. The
// host as typed: the functions below find and record it as OpenSSH does.
std::string entry_name(std::string_view host, std::uint16_t port);

// A name as OpenSSH records and looks it up: in lower case (ASCII letters only).
std::string recorded_name(std::string_view name);

// "SHA256:" and the unpadded base64 of the blob's SHA-256, as ssh-keygen -l prints it.
std::string fingerprint(std::string_view blob);

// "|1|salt|hash": the hashed form of `name` with the given salt (HMAC-SHA1 keyed by it).
std::string hashed_name(std::string_view name, std::string_view salt);

// An entry of the file: its key and its line as written, without the line end and the
// blanks around it. An entry found only by the hash of the name as typed comes as a line that
// OpenSSH's client finds: the name in lower case, hashed again.
struct Entry {
    HostKey key;
    std::string line;
};

// The entries recorded for `name` in `text`, in file order. Names match as OpenSSH matches
// them: a plain name in any case, a hashed one by the hash of the name in lower case, and
// also by the hash of the name as typed (an entry hashed from a mixed-case name). A line that
// is neither an entry, a marker line, a comment nor blank answers "line N: ..." naming what
// is wrong.
std::expected<std::vector<Entry>, std::string> entries_for(std::string_view text, std::string_view name);

// The keys of entries_for, in the same order.
std::expected<std::vector<HostKey>, std::string> keys_for(std::string_view text, std::string_view name);

// `text` with every entry for `name` (found as entries_for finds them) replaced by one entry
// for `key` under the name in lower case: it takes the place of the first entry found (hashed
// again when that entry was hashed), or is appended. A line that also names other hosts keeps
// them, without `name`. Errors as keys_for.
std::expected<std::string, std::string> replace_keys(std::string_view text, std::string_view name,
                                                     const HostKey& key);

}  // namespace orvo::known_hosts
