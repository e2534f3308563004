#pragma once
// A private key file chosen for key login, looked at before it is used: libssh2 answers one
// and the same error for a wrong passphrase, a public key and a file that is no key at all,
// so the program reads the file first and says which it is.

#include <expected>
#include <string>

namespace orvo {

enum class KeyFormat {
    openssh,  // "-----BEGIN OPENSSH PRIVATE KEY-----" (ssh-keygen's default)
    pem,      // "-----BEGIN RSA/EC/DSA PRIVATE KEY-----" (ssh-keygen -m PEM)
    pkcs8,    // "-----BEGIN [ENCRYPTED ]PRIVATE KEY-----" (ssh-keygen -m PKCS8)
};

struct KeyFileInfo {
    KeyFormat format = KeyFormat::openssh;
    bool encrypted = false;  // a passphrase is needed to read it
};

// Reads the file at `path` and tells its format and whether it is encrypted, or answers the
// error text for a file that cannot be read, a public key, a PuTTY key or no key.
std::expected<KeyFileInfo, std::string> inspect_key_file(const std::string& path);

// The same for the file's text, named `path` in the error texts.
std::expected<KeyFileInfo, std::string> inspect_key_text(const std::string& text, const std::string& path);

}  // namespace orvo
