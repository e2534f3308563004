#include "ssh/known_hosts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/app_data.h"
#include "base/atomic_file.h"
#include "base/folder_lock.h"
#include "ssh/ssh_texts.h"

namespace orvo {

std::filesystem::path known_hosts_path() {
    const auto folder = app_data_dir();
    return folder ? *folder / "known_hosts" : std::filesystem::path();
}

namespace {

std::string unavailable(std::string detail) { return std::string(texts::kHostKeyUnavailable) + detail; }

std::expected<std::filesystem::path, std::string> known_hosts_file() {
    auto path = known_hosts_path();
    if (path.empty()) return std::unexpected(unavailable("the application-data folder cannot be determined"));
    return path;
}

// The file's text; a file that does not exist yet holds no entries.
std::expected<std::string, std::string> read_known_hosts(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        if (err == ENOENT) return std::string();
        return std::unexpected(unavailable("cannot read " + path.string() + ": " + std::strerror(err)));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(unavailable("cannot read " + path.string()));
    return text;
}

std::string cannot_use(const std::filesystem::path& path, const std::string& detail) {
    return unavailable("cannot use " + path.string() + ": " + detail + std::string(texts::kKnownHostsLeftAlone));
}

// Writes `key` in place of every entry of `name`. Called with the folder's lock held.
std::expected<void, std::string> write_entry(const std::filesystem::path& path, const std::string& text,
                                             const std::string& name, const known_hosts::HostKey& key) {
    auto replaced = known_hosts::replace_keys(text, name, key);
    if (!replaced) return std::unexpected(cannot_use(path, replaced.error()));
    if (const int err = replace_file(path, *replaced); err != 0)
        return std::unexpected(unavailable("cannot write " + path.string() + ": " + std::strerror(err)));
    return {};
}

// Runs `edit(path, text)` on the file's current text with the lock of its folder held, so
// that its read-modify-write never interleaves with another connect's or trust's, in this
// process or in another window's.
template <class Edit>
std::expected<void, std::string> with_known_hosts(Edit&& edit) {
    const auto file = known_hosts_file();
    if (!file) return std::unexpected(file.error());
    const auto folder_path = file->parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder_path, ec);
    const UniqueFd folder = open_folder(folder_path);
    if (!folder) return std::unexpected(unavailable("cannot open " + folder_path.string() + ": " + std::strerror(errno)));
    const FolderLock lock(folder.get());
    if (lock.error() != 0)
        return std::unexpected(unavailable("cannot lock " + folder_path.string() + ": " + std::strerror(lock.error())));
    auto text = read_known_hosts(*file);
    if (!text) return std::unexpected(std::move(text.error()));
    return edit(*file, *text);
}

// "ecdsa-sha2-nistp256 SHA256:…": how a key is named in texts the user compares.
std::string described(const known_hosts::HostKey& key) {
    return key.type + " " + known_hosts::fingerprint(key.blob);
}

// The key type an algorithm signs with: RSA keys sign with SHA-2 under other names.
std::string_view key_type_of(std::string_view algorithm) {
    return algorithm.starts_with("rsa-sha2-") ? std::string_view("ssh-rsa") : algorithm;
}

}  // namespace

std::string host_key_order(std::span<const std::string> supported, std::span<const std::string> known) {
    const auto is_known = [&](const std::string& algorithm) {
        return std::ranges::find(known, key_type_of(algorithm)) != known.end();
    };
    std::string order;
    for (const bool first : {true, false})
        for (const auto& algorithm : supported)
            if (is_known(algorithm) == first) order += (order.empty() ? "" : ",") + algorithm;
    return order;
}

void prefer_known_key_types(LIBSSH2_SESSION* session, const std::string& host, std::uint16_t port) {
    prefer_known_key_types_named(session, known_hosts::entry_name(host, port));
}

void prefer_known_key_types_named(LIBSSH2_SESSION* session, const std::string& name) {
    std::vector<std::string> known;
    const auto file = known_hosts_file();
    if (!file) return;
    {
        // Edits replace the file whole by a rename: a read sees it before or after, never half.
        const auto text = read_known_hosts(*file);
        if (!text) return;
        const auto keys = known_hosts::keys_for(*text, name);
        if (!keys) return;
        for (const auto& key : *keys) known.push_back(key.type);
    }
    if (known.empty()) return;
    const char** algorithms = nullptr;
    const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algorithms);
    if (count <= 0 || !algorithms) return;
    const std::vector<std::string> supported(algorithms, algorithms + count);
    libssh2_free(session, algorithms);
    libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, host_key_order(supported, known).c_str());
}

std::expected<known_hosts::HostKey, std::string> presented_key(LIBSSH2_SESSION* session, const std::string& where) {
    size_t length = 0;
    int type = 0;
    const char* raw = libssh2_session_hostkey(session, &length, &type);
    if (!raw) return std::unexpected(unavailable(where + " presented no host key"));
    auto key = known_hosts::key_from_blob(std::string(raw, length));
    if (!key) return std::unexpected(unavailable(where + " presented a malformed host key"));
    return key;
}

std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                                 std::uint16_t port) {
    return verify_host_key_named(session, known_hosts::entry_name(host, port), host + ":" + std::to_string(port));
}

std::expected<void, std::string> verify_host_key_named(LIBSSH2_SESSION* session, const std::string& name,
                                                       const std::string& where) {
    auto presented = presented_key(session, where);
    if (!presented) return std::unexpected(std::move(presented.error()));
    return with_known_hosts([&](const std::filesystem::path& path,
                                const std::string& text) -> std::expected<void, std::string> {
        auto known = known_hosts::keys_for(text, name);
        if (!known) return std::unexpected(cannot_use(path, known.error()));
        // First contact: remember this key.
        if (known->empty()) return write_entry(path, text, name, *presented);

        // Every known key of this name counts, whatever its type: a device that now presents a
        // key of another type has changed too.
        const known_hosts::HostKey* same_type = nullptr;
        for (const auto& key : *known) {
            if (key.blob == presented->blob) return {};
            if (!same_type && key.type == presented->type) same_type = &key;
        }
        const auto& old = same_type ? *same_type : known->front();
        return std::unexpected(std::string(texts::kHostKeyChanged) + where + std::string(texts::kHostKeyChangedMid) +
                               described(*presented) + std::string(texts::kHostKeyInsteadOf) + described(old) +
                               std::string(texts::kHostKeyChangedEnd));
    });
}

std::expected<RecordedEntries, std::string> recorded_entries(const std::string& host, std::uint16_t port) {
    const std::string name = known_hosts::entry_name(host, port);
    auto entries = recorded_entries_named(name);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return RecordedEntries{known_hosts::recorded_name(name), std::move(*entries)};
}

std::expected<std::vector<known_hosts::Entry>, std::string> recorded_entries_named(const std::string& name) {
    const auto file = known_hosts_file();
    if (!file) return std::unexpected(file.error());
    // A read only: edits replace the file whole by a rename, so no lock is needed.
    const auto text = read_known_hosts(*file);
    if (!text) return std::unexpected(text.error());
    auto entries = known_hosts::entries_for(*text, name);
    if (!entries) return std::unexpected(cannot_use(*file, entries.error()));
    return std::move(*entries);
}

std::expected<void, std::string> trust_host_key(const std::string& host, std::uint16_t port,
                                                const known_hosts::HostKey& key) {
    return trust_host_key_named(known_hosts::entry_name(host, port), key);
}

std::expected<void, std::string> trust_host_key_named(const std::string& name, const known_hosts::HostKey& key) {
    return with_known_hosts([&](const std::filesystem::path& path, const std::string& text) {
        return write_entry(path, text, name, key);
    });
}

}  // namespace orvo
