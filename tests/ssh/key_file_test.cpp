// Telling key files apart before libssh2 sees them: it answers one error for a wrong
// passphrase, a public key and a file that is no key. Keys are made by ssh-keygen.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ssh/key_file.h"
#include "test_support.h"

namespace orvo {
namespace {

class KeyFiles : public ::testing::Test {
protected:
    // A key made by ssh-keygen with `options` ("-t ed25519 -N pp"), its path.
    std::string keygen(const std::string& name, const std::string& options) {
        const std::string path = (dir_.path() / name).string();
        const std::string command = "ssh-keygen -q " + options + " -C test -f " + path + " </dev/null >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (dir_.path() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    test::TempDir dir_;
};

TEST_F(KeyFiles, FormatsAndEncryptionOfKeysMadeBySshKeygen) {
    struct Case {
        const char* name;
        const char* options;
        KeyFormat format;
        bool encrypted;
    };
    const Case cases[] = {
        {"ed25519", "-t ed25519 -N ''", KeyFormat::openssh, false},
        {"ed25519-pp", "-t ed25519 -N secret-pp", KeyFormat::openssh, true},
        {"ecdsa-pp", "-t ecdsa -N secret-pp", KeyFormat::openssh, true},
        {"rsa", "-t rsa -b 2048 -N ''", KeyFormat::openssh, false},
        {"rsa-pem-pp", "-t rsa -b 2048 -m PEM -N secret-pp", KeyFormat::pem, true},
        {"ecdsa-pem", "-t ecdsa -m PEM -N ''", KeyFormat::pem, false},
        {"ecdsa-pem-pp", "-t ecdsa -m PEM -N secret-pp", KeyFormat::pem, true},
        {"rsa-pkcs8", "-t rsa -b 2048 -m PKCS8 -N ''", KeyFormat::pkcs8, false},
        {"rsa-pkcs8-pp", "-t rsa -b 2048 -m PKCS8 -N secret-pp", KeyFormat::pkcs8, true},
    };
    for (const auto& c : cases) {
        const auto info = inspect_key_file(keygen(c.name, c.options));
        ASSERT_TRUE(info.has_value()) << c.name << ": " << info.error();
        EXPECT_EQ(info->format, c.format) << c.name;
        EXPECT_EQ(info->encrypted, c.encrypted) << c.name;
    }
}

TEST_F(KeyFiles, WrongChoicesAreNamed) {
    const std::string pub = keygen("id", "-t ed25519 -N ''") + ".pub";
    const std::string ppk = write("id.ppk",
                                  "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: x\n"
                                  "Public-Lines: 2\nAAAAC3NzaC1lZDI1NTE5AAAAIO\n");
    const std::string text = write("notes.txt", "just some notes\n");
    const std::string empty = write("empty", "");
    // The OpenSSH markers around something that is not an OpenSSH key.
    const std::string broken = write("broken", "-----BEGIN OPENSSH PRIVATE KEY-----\nbm90IGEga2V5\n"
                                               "-----END OPENSSH PRIVATE KEY-----\n");
    const std::string missing = (dir_.path() / "missing").string();
    const std::string folder = dir_.path().string();
    const std::string big = write("big", "-----BEGIN RSA PRIVATE KEY-----\n" + std::string(1 << 21, 'A'));
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {pub, "The key file " + pub + " is a public key: choose the private key beside it (the same name without .pub)"},
        {ppk, "The key file " + ppk +
                  " is a PuTTY key (.ppk), which this program does not read: convert it to an OpenSSH key with "
                  "puttygen " + ppk + " -O private-openssh -o NEW_FILE (Debian package putty-tools) and choose NEW_FILE"},
        {text, "The key file " + text + " is not a private key (OpenSSH or PEM format)"},
        {empty, "The key file " + empty + " is not a private key (OpenSSH or PEM format)"},
        {broken, "The key file " + broken + " is not a private key (OpenSSH or PEM format)"},
        {missing, "Cannot read the key file " + missing + ": No such file or directory"},
        {folder, "Cannot read the key file " + folder + ": Is a directory"},
        {big, "The key file " + big + " is too big to be a private key"},
    };
    for (const auto& c : cases) EXPECT_EQ(inspect_key_file(c.path), std::unexpected(c.error)) << c.path;
}

}  // namespace
}  // namespace orvo
