// The known_hosts line editor: which entries belong to a host and port, and that replacing
// them leaves every other byte of the file as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/known_hosts_file.h"

namespace orvo::known_hosts {
namespace {

// Two keys made with ssh-keygen, their fingerprints as ssh-keygen -l prints them, and a line
// hashed by ssh-keygen -H for the name "[127.0.0.1]:2222".
const std::string kEd = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIO8y4yL4+M1uZPQe3S1yg7F8Fd8o4lrGBSENouFmYH5Z";
const std::string kEdFingerprint = "SHA256:sZTn+tjgQFOPz/hKBbFWhrm0Xp7zwY57NFIqU6hXqpw";
const std::string kEcdsa =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBN1BtK4VFLwa8mpmfLz6k9iXqkoMwSo2NSyzae4KA"
    "hP0YDuRK2X7zlSzv6ChXJ4t1vW3Nt/6W3VUqqU9jNOnsTk=";
const std::string kEcdsaFingerprint = "SHA256:umzOe6wHUYDhVRsekb/9h7QlQLgdlzWfA+1QoqDPogE";
const std::string kHashedByOpenSsh = "|1|JaUgPkCNcdXx7c3Yd3gi2R630b0=|PzUa0RP30E6fdcP9HLpjRzBFE3M=";
const std::string kName = "[127.0.0.1]:2222";

HostKey key_of(const std::string& type_and_key) {
    auto keys = keys_for("h " + type_and_key + "\n", "h");
    EXPECT_TRUE(keys.has_value() && keys->size() == 1);
    return keys->front();
}

TEST(KnownHostsFile, NamesAndFingerprintsAsOpenSshWritesThem) {
    EXPECT_EQ(entry_name("orvo.local", 22), "orvo.local");
    EXPECT_EQ(entry_name("127.0.0.1", 2222), kName);
    EXPECT_EQ(entry_name("::1", 2222), "[::1]:2222");
    EXPECT_EQ(key_of(kEd).type, "ssh-ed25519");
    EXPECT_EQ(fingerprint(key_of(kEd).blob), kEdFingerprint);
    EXPECT_EQ(fingerprint(key_of(kEcdsa).blob), kEcdsaFingerprint);
}

TEST(KnownHostsFile, FindsPlainHashedAndListedNamesOnly) {
    const std::string text = "# devices\n"
                             "\n"
                             "[127.0.0.1]:2223 " + kEd + "\n" +              // another port
                             "127.0.0.1 " + kEd + "\n" +                     // port 22
                             "other," + kName + " " + kEcdsa + " a comment\n" +
                             "@revoked " + kName + " " + kEd + "\n" +        // markers are not entries
                             kHashedByOpenSsh + " " + kEd + "\r\n" +
                             "[127.0.0.1]:22220 " + kEd;
    const auto keys = keys_for(text, kName);
    ASSERT_TRUE(keys.has_value()) << keys.error();
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ((*keys)[0].type, "ecdsa-sha2-nistp256");
    EXPECT_EQ(fingerprint((*keys)[1].blob), kEdFingerprint);
    EXPECT_EQ(keys_for(text, "[127.0.0.1]:2224")->size(), 0u);
}

TEST(KnownHostsFile, ReplaceKeepsEveryOtherLineByteForByte) {
    const std::string before = "# devices  \n"
                               "\n"
                               "[127.0.0.1]:2223 " + kEd + "\n" +
                               "  " + kName + "  " + kEd + "  old key\r\n" +
                               "other," + kName + ",third " + kEcdsa + " shared line\n" +
                               "@cert-authority * " + kEd + "\n" +
                               kHashedByOpenSsh + " " + kEd + "\n" +
                               "\t# last, without a line end";
    const std::string after = "# devices  \n"
                              "\n"
                              "[127.0.0.1]:2223 " + kEd + "\n" +
                              kName + " " + kEcdsa + "\r\n" +
                              "other,third " + kEcdsa + " shared line\n" +
                              "@cert-authority * " + kEd + "\n" +
                              "\t# last, without a line end";
    const auto replaced = replace_keys(before, kName, key_of(kEcdsa));
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(*replaced, after);
    EXPECT_EQ(keys_for(*replaced, kName)->size(), 1u);
}

TEST(KnownHostsFile, HashedEntryIsReplacedByAHashedOne) {
    const std::string before = "a " + kEd + "\n" + kHashedByOpenSsh + " " + kEd + "\nb " + kEd + "\n";
    const auto replaced = replace_keys(before, kName, key_of(kEcdsa));
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(replaced->find(kName), std::string::npos) << *replaced;
    EXPECT_EQ(replaced->find(kHashedByOpenSsh), std::string::npos);
    EXPECT_TRUE(replaced->starts_with("a " + kEd + "\n|1|"));
    EXPECT_TRUE(replaced->ends_with(" " + kEcdsa + "\nb " + kEd + "\n"));
    const auto keys = keys_for(*replaced, kName);
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ(fingerprint(keys->front().blob), kEcdsaFingerprint);
}

TEST(KnownHostsFile, FirstEntryIsAppended) {
    const auto key = key_of(kEd);
    EXPECT_EQ(*replace_keys("", kName, key), kName + " " + kEd + "\n");
    EXPECT_EQ(*replace_keys("# x", kName, key), "# x\n" + kName + " " + kEd + "\n");
    EXPECT_EQ(*replace_keys("a " + kEcdsa + "\n", kName, key), "a " + kEcdsa + "\n" + kName + " " + kEd + "\n");
}

TEST(KnownHostsFile, GarbledLinesAreNamed) {
    const std::string ed_key = kEd.substr(kEd.find(' ') + 1);
    const struct {
        std::string line, error;
    } cases[] = {
        {"just-a-host", "line 2 is not a known-hosts entry: host names, key type and key expected"},
        {"h ssh-ed25519", "line 2 is not a known-hosts entry: host names, key type and key expected"},
        {"h ssh-ed25519 AAAA!!!=", "line 2 holds a key that is not valid base64"},
        {"h ssh-ed25519 " + ed_key.substr(1), "line 2 holds a key that is not valid base64"},
        {"h ssh-rsa " + ed_key, "line 2 holds a key that is not of its named type ssh-rsa"},
        {"|1|nosalt " + kEd, "line 2 holds a malformed hashed host name"},
        {"|1|%%%%|PzUa0RP30E6fdcP9HLpjRzBFE3M= " + kEd, "line 2 holds a malformed hashed host name"},
    };
    for (const auto& c : cases) {
        const std::string text = "# fine\n" + c.line + "\n";
        const auto found = keys_for(text, kName);
        ASSERT_FALSE(found.has_value()) << c.line;
        EXPECT_EQ(found.error(), c.error) << c.line;
        const auto replaced = replace_keys(text, kName, key_of(kEd));
        ASSERT_FALSE(replaced.has_value()) << c.line;
        EXPECT_EQ(replaced.error(), c.error) << c.line;
    }
    // An SSH-1 entry ("bits exponent modulus") is old but not garbled.
    EXPECT_TRUE(keys_for("h 1024 35 1234567\n", "h").has_value());
}

// OpenSSH lowers a host name before it looks it up or records it, and compares plain names
// without regard to case: one device is one entry, however its name is typed.
TEST(KnownHostsFile, NamesMatchAsOpenSshMatchesThemWhateverTheirCase) {
    // "[ORVO.local]:2222" hashed by ssh-keygen -H, which hashes the name in lower case.
    const std::string hashed_lower = "|1|bxhrCWdxjAwBH7iejwDANSbVmvQ=|AgbEviS8todX1QQPmeBoqCSrpv8=";
    // Hashed from the name as typed (by an earlier version of this program): only that spelling.
    const std::string hashed_typed = hashed_name("[ORVO.local]:2222", std::string(20, '\x05'));
    const struct {
        std::string line;
        std::vector<std::string> found_by, not_found_by;
    } cases[] = {
        {"[orvo.local]:2222 " + kEd, {"[ORVO.local]:2222", "[Orvo.Local]:2222"}, {"[orvo.local]:2223"}},
        {"[ORVO.local]:2222 " + kEd, {"[orvo.local]:2222", "[ORVO.LOCAL]:2222"}, {"[orvo.locals]:2222"}},
        {"other,[Orvo.Local]:2222 " + kEd, {"[orvo.local]:2222"}, {"[other2]:2222"}},
        {hashed_lower + " " + kEd, {"[orvo.local]:2222", "[ORVO.local]:2222", "[OrVo.LoCaL]:2222"}, {}},
        {hashed_typed + " " + kEd, {"[ORVO.local]:2222"}, {"[orvo.local]:2222", "[Orvo.local]:2222"}},
        // Only ASCII letters have a case in host names.
        {"[\xC3\xA9.local]:2222 " + kEd, {"[\xC3\xA9.local]:2222"}, {"[\xC3\x89.local]:2222"}},
    };
    for (const auto& c : cases) {
        for (const auto& name : c.found_by) EXPECT_EQ(keys_for(c.line + "\n", name)->size(), 1u) << c.line << " by " << name;
        for (const auto& name : c.not_found_by) EXPECT_EQ(keys_for(c.line + "\n", name)->size(), 0u) << c.line << " by " << name;
    }

    // Recorded in lower case, in place of the entries of every spelling.
    EXPECT_EQ(recorded_name("[ORVO.Local]:2222"), "[orvo.local]:2222");
    EXPECT_EQ(*replace_keys("", "[ORVO.local]:2222", key_of(kEd)), "[orvo.local]:2222 " + kEd + "\n");
    EXPECT_EQ(*replace_keys("a " + kEd + "\n[Orvo.Local]:2222 " + kEd + "\n[orvo.local]:2222 " + kEd + "\n", "[ORVO.local]:2222",
                            key_of(kEcdsa)),
              "a " + kEd + "\n[orvo.local]:2222 " + kEcdsa + "\n");
    const auto rehashed = replace_keys(hashed_typed + " " + kEd + "\n", "[ORVO.local]:2222", key_of(kEcdsa));
    ASSERT_TRUE(rehashed.has_value()) << rehashed.error();
    EXPECT_TRUE(rehashed->starts_with("|1|")) << *rehashed;
    EXPECT_EQ(keys_for(*rehashed, "[orvo.local]:2222")->size(), 1u) << "hashed again in lower case";

    // The entry of the typed spelling comes as a line that OpenSSH's client finds.
    const auto entries = entries_for(hashed_typed + " " + kEd + "\n" + hashed_lower + " " + kEcdsa + "\n", "[ORVO.local]:2222");
    ASSERT_TRUE(entries.has_value()) << entries.error();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_NE((*entries)[0].line, hashed_typed + " " + kEd);
    EXPECT_TRUE((*entries)[0].line.starts_with("|1|") && (*entries)[0].line.ends_with(" " + kEd)) << (*entries)[0].line;
    EXPECT_EQ(keys_for((*entries)[0].line, "[orvo.local]:2222")->size(), 1u);
    EXPECT_EQ((*entries)[1].line, hashed_lower + " " + kEcdsa);
}

}  // namespace
}  // namespace orvo::known_hosts
