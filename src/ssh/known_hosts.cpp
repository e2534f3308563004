#include "ssh/known_hosts.h"

#include <memory>
#include <mutex>
#include <optional>

#include "base/app_data.h"
#include "base/atomic_file.h"
#include "ssh/errors.h"
#include "text_util.h"
#include "texts.h"

namespace orvo {

std::filesystem::path known_hosts_path() {
    const auto folder = app_data_dir();
    return folder ? *folder / "known_hosts" : std::filesystem::path();
}

namespace {

struct KnownHostsFree {
    void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { libssh2_knownhost_free(hosts); }
};

int known_host_key_bits(int hostkey_type) {
    switch (hostkey_type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
        case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
        case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
        default: return 0;
    }
}

std::string fingerprint(LIBSSH2_SESSION* session) {
    const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash) return "(unknown fingerprint)";
    return "SHA256:" + base64(std::string_view(hash, 32), false);
}

// The file's text, one line per entry in OpenSSH's format (what libssh2 would write to a
// file, here kept in memory so that the file can be replaced whole).
std::optional<std::string> known_hosts_text(LIBSSH2_KNOWNHOSTS* hosts) {
    std::string text;
    std::string line(1024, '\0');
    libssh2_knownhost* entry = nullptr;
    libssh2_knownhost* previous = nullptr;
    while (libssh2_knownhost_get(hosts, &entry, previous) == 0) {
        previous = entry;
        for (;;) {
            size_t length = 0;
            const int rc = libssh2_knownhost_writeline(hosts, entry, line.data(), line.size(), &length,
                                                       LIBSSH2_KNOWNHOST_FILE_OPENSSH);
            if (rc == 0) {
                text.append(line.data(), length);
                break;
            }
            if (rc != LIBSSH2_ERROR_BUFFER_TOO_SMALL || line.size() >= 1 << 20) return std::nullopt;
            line.resize(line.size() * 4);
        }
    }
    return text;
}

// Serialises the read-modify-write of the file between concurrent connects.
std::mutex known_hosts_mutex;

}  // namespace

std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                                 std::uint16_t port) {
    size_t key_length = 0;
    int key_type = 0;
    const char* key = libssh2_session_hostkey(session, &key_length, &key_type);
    const int key_bits = known_host_key_bits(key_type);
    const std::string where = host + ":" + std::to_string(port);
    if (!key || !key_bits)
        return std::unexpected(std::string(texts::kHostKeyUnavailable) + where +
                               " presented a host key of an unsupported type");

    // OpenSSH's naming: plain host on port 22, "[host]:port" otherwise.
    const std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
    const std::string presented = base64(std::string_view(key, key_length));
    const auto path = known_hosts_path();
    if (path.empty())
        return std::unexpected(std::string(texts::kHostKeyUnavailable) + "the application-data folder cannot be determined");

    std::lock_guard lock(known_hosts_mutex);
    std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsFree> hosts(libssh2_knownhost_init(session));
    if (!hosts) return std::unexpected(std::string(texts::kHostKeyUnavailable) + "out of memory");
    std::error_code ec;
    if (std::filesystem::exists(path, ec) &&
        libssh2_knownhost_readfile(hosts.get(), path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
        return std::unexpected(std::string(texts::kHostKeyUnavailable) + "cannot read " +
                               path.string() + ": " + ssh_error_message(session, LIBSSH2_ERROR_KNOWN_HOSTS));

    // libssh2 1.10 compares entries only within one key type, so a device that now presents
    // a key of another type would pass as new; compare against every entry of this name.
    bool known = false;
    libssh2_knownhost* entry = nullptr;
    libssh2_knownhost* previous = nullptr;
    while (libssh2_knownhost_get(hosts.get(), &entry, previous) == 0) {
        previous = entry;
        if (!entry->name || name != entry->name) continue;
        if (entry->key && presented == entry->key) return {};
        known = true;
    }
    if (known)
        return std::unexpected(std::string(texts::kHostKeyChanged) + where +
                               std::string(texts::kHostKeyChangedMid) + fingerprint(session) +
                               std::string(texts::kHostKeyChangedEnd) + path.string() + ".");

    // First contact: remember this key.
    if (libssh2_knownhost_addc(hosts.get(), name.c_str(), nullptr, key, key_length, nullptr, 0,
                               LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | key_bits,
                               nullptr) != 0)
        return std::unexpected(std::string(texts::kHostKeyUnavailable) + "cannot record the key of " + where);
    auto lines = known_hosts_text(hosts.get());
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!lines || replace_file(path, *lines) != 0)
        return std::unexpected(std::string(texts::kHostKeyUnavailable) + "cannot write " + path.string());
    return {};
}

}  // namespace orvo
