#include "ssh/key_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "ssh/ssh_texts.h"
#include "ssh/tcp.h"

namespace orvo {

namespace {

// A private key is a few KiB; anything far beyond is some other file.
constexpr std::size_t kMaxKeyFile = 1 << 20;

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshMagic{"openssh-key-v1\0", 15};

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> heads) {
    for (const auto head : heads)
        if (text.starts_with(head)) return true;
    return false;
}

std::string named(const std::string& path, std::string_view what) {
    return std::string(texts::kKeyFile) + path + std::string(what);
}

std::string base64_body(std::string_view text) {
    std::string body;
    for (const char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
    return body;
}

// The cipher named in an OpenSSH-format key ("none" for a plain one), or empty when the
// text between the markers is not such a key.
std::string openssh_cipher(std::string_view text) {
    const auto begin = text.find(kOpensshBegin);
    const auto end = text.find(kOpensshEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return {};
    const std::string body = base64_body(text.substr(begin + kOpensshBegin.size(), end - begin - kOpensshBegin.size()));
    if (body.empty() || body.size() % 4 != 0) return {};
    std::string decoded(body.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
    if (n < 0) return {};
    decoded.resize(static_cast<std::size_t>(n));
    std::string_view blob(decoded);
    if (!blob.starts_with(kOpensshMagic) || blob.size() < kOpensshMagic.size() + 4) return {};
    blob.remove_prefix(kOpensshMagic.size());
    const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
    const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    if (length == 0 || length > blob.size() - 4) return {};
    return std::string(blob.substr(4, length));
}

}  // namespace

std::expected<KeyFileInfo, std::string> inspect_key_text(const std::string& text, const std::string& path) {
    std::string_view head(text);
    while (!head.empty() && (head.front() == ' ' || head.front() == '\n' || head.front() == '\r' || head.front() == '\t'))
        head.remove_prefix(1);

    if (head.starts_with("PuTTY-User-Key-File-"))
        return std::unexpected(named(path, texts::kKeyFileIsPutty) + path + std::string(texts::kKeyFileIsPuttyEnd));
    if (starts_with_any(head, {"ssh-", "ecdsa-sha2-", "sk-ssh-", "sk-ecdsa-", "---- BEGIN SSH2 PUBLIC KEY",
                               "-----BEGIN PUBLIC KEY-----", "-----BEGIN RSA PUBLIC KEY-----"}))
        return std::unexpected(named(path, texts::kKeyFileIsPublic));

    if (head.starts_with(kOpensshBegin)) {
        const std::string cipher = openssh_cipher(head);
        if (cipher.empty()) return std::unexpected(named(path, texts::kKeyFileNoKey));
        return KeyFileInfo{KeyFormat::openssh, cipher != "none"};
    }
    if (starts_with_any(head, {"-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN EC PRIVATE KEY-----",
                               "-----BEGIN DSA PRIVATE KEY-----"}))
        return KeyFileInfo{KeyFormat::pem, head.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos};
    if (head.starts_with("-----BEGIN PRIVATE KEY-----")) return KeyFileInfo{KeyFormat::pkcs8, false};
    if (head.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----")) return KeyFileInfo{KeyFormat::pkcs8, true};
    return std::unexpected(named(path, texts::kKeyFileNoKey));
}

std::expected<KeyFileInfo, std::string> inspect_key_file(const std::string& path) {
    const auto unreadable = [&path](int error) {
        return std::unexpected(std::string(texts::kKeyFileUnreadable) + path + ": " + std::strerror(error));
    };
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return unreadable(errno);
    std::string text(kMaxKeyFile + 1, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        const ssize_t n = ::read(file.fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(errno);
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > kMaxKeyFile) return std::unexpected(named(path, texts::kKeyFileTooBig));
    text.resize(have);
    return inspect_key_text(text, path);
}

}  // namespace orvo
