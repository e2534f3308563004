#include "ssh/known_hosts_file.h"

#include <algorithm>
#include <optional>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/text_util.h"

namespace orvo::known_hosts {

namespace {

constexpr std::string_view kHashedPrefix = "|1|";
constexpr std::size_t kSaltLength = 20;  // SHA-1's length, as OpenSSH uses

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strict base64 with padding (the form of keys and hashed names): nullopt when not.
std::optional<std::string> decode_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    if (std::any_of(text.begin(), text.end(), [](char c) { return is_blank(c) || c == '\r' || c == '\n'; }))
        return std::nullopt;  // EVP_DecodeBlock would skip them
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    out.resize(static_cast<std::size_t>(n) - padding);
    // Only canonical text, so that a key compares equal exactly when its bytes do.
    if (base64(out) != text) return std::nullopt;
    return out;
}

std::string hmac_sha1(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest, &length);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// One line of the file, split into its parts. `content` excludes the line end ("\n" or
// "\r\n", kept in `end`).
struct Line {
    std::string_view content;
    std::string_view end;
    bool entry = false;         // a host entry (not a comment, blank, marker or SSH1 line)
    std::string_view names;     // its comma-separated host names
    std::string_view after;     // everything after the names, byte for byte
    HostKey key;
};

std::vector<std::pair<std::string_view, std::string_view>> split_lines(std::string_view text) {
    std::vector<std::pair<std::string_view, std::string_view>> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t newline = text.find('\n', at);
        std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
        std::size_t content_end = stop > at && text[stop - 1] == '\r' ? stop - 1 : stop;
        std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        lines.emplace_back(text.substr(at, content_end - at), text.substr(content_end, next - content_end));
        at = next;
    }
    return lines;
}

std::string line_error(std::size_t number, std::string_view what) {
    return "line " + std::to_string(number) + " " + std::string(what);
}

std::expected<Line, std::string> parse_line(std::string_view content, std::string_view end, std::size_t number) {
    Line line;
    line.content = content;
    line.end = end;
    std::size_t at = 0;
    const auto skip_blanks = [&] {
        while (at < content.size() && is_blank(content[at])) ++at;
    };
    const auto field = [&] {
        const std::size_t start = at;
        while (at < content.size() && !is_blank(content[at])) ++at;
        return content.substr(start, at - start);
    };
    skip_blanks();
    // Comments, blank lines and marker lines (@cert-authority, @revoked) are never edited.
    if (at == content.size() || content[at] == '#' || content[at] == '@') return line;
    line.names = field();
    line.after = content.substr(at);
    skip_blanks();
    const std::string_view type = field();
    skip_blanks();
    const std::string_view encoded = field();
    if (encoded.empty())
        return std::unexpected(line_error(number, "is not a known-hosts entry: host names, key type and key expected"));
    // An SSH-1 entry ("bits exponent modulus") names no key type; it is kept as it is.
    if (std::all_of(type.begin(), type.end(), [](char c) { return c >= '0' && c <= '9'; })) return line;
    auto blob = decode_base64(encoded);
    if (!blob) return std::unexpected(line_error(number, "holds a key that is not valid base64"));
    auto key = key_from_blob(std::move(*blob));
    if (!key || key->type != type)
        return std::unexpected(line_error(number, "holds a key that is not of its named type " + std::string(type)));
    for (std::size_t from = 0; from <= line.names.size();) {
        const std::size_t comma = std::min(line.names.find(',', from), line.names.size());
        const std::string_view pattern = line.names.substr(from, comma - from);
        if (pattern.starts_with(kHashedPrefix)) {
            const std::string_view rest = pattern.substr(kHashedPrefix.size());
            const std::size_t bar = rest.find('|');
            if (bar == std::string_view::npos || !decode_base64(rest.substr(0, bar)) || !decode_base64(rest.substr(bar + 1)))
                return std::unexpected(line_error(number, "holds a malformed hashed host name"));
        }
        from = comma + 1;
    }
    line.entry = true;
    line.key = std::move(*key);
    return line;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// How a pattern of the file matched a name.
enum class Match {
    none,
    as_recorded,  // as OpenSSH finds it: the name in any case, or the hash of its lower case
    typed_hash,   // only the hash of the name as typed: a hashed entry of a mixed-case name
};

// OpenSSH compares plain names without regard to case and hashes the name in lower case; an
// entry hashed from a name in capitals (by ssh-keygen -H, or an earlier version of this
// program) matches only that spelling, so the name as typed is tried as well.
Match pattern_matches(std::string_view pattern, std::string_view name) {
    if (!pattern.starts_with(kHashedPrefix)) return equal_ignoring_case(pattern, name) ? Match::as_recorded : Match::none;
    const std::string_view rest = pattern.substr(kHashedPrefix.size());
    const std::size_t bar = rest.find('|');
    const auto salt = decode_base64(rest.substr(0, bar));
    const auto hash = decode_base64(rest.substr(bar + 1));
    if (!salt || !hash) return Match::none;
    if (hmac_sha1(*salt, recorded_name(name)) == *hash) return Match::as_recorded;
    return hmac_sha1(*salt, name) == *hash ? Match::typed_hash : Match::none;
}

std::expected<std::string, std::string> random_salt() {
    std::string salt(kSaltLength, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
        return std::unexpected("no random salt for a hashed host name is available");
    return salt;
}

// "NAME TYPE KEY", the name hashed with a new salt when asked.
std::expected<std::string, std::string> entry_line(std::string_view name, bool hashed, const HostKey& key) {
    std::string names = recorded_name(name);
    if (hashed) {
        auto salt = random_salt();
        if (!salt) return std::unexpected(std::move(salt.error()));
        names = hashed_name(names, *salt);
    }
    return names + " " + key.type + " " + base64(key.blob);
}

// The line's host names split into those that are `name` and the others.
struct NameSplit {
    bool matched = false;
    bool hashed = false;       // the first matching name was hashed
    bool typed_only = false;   // every matching name was the hash of the name as typed
    std::vector<std::string_view> others;
};

NameSplit split_names(std::string_view names, std::string_view name) {
    NameSplit split;
    for (std::size_t from = 0; from <= names.size();) {
        const std::size_t comma = std::min(names.find(',', from), names.size());
        const std::string_view pattern = names.substr(from, comma - from);
        if (const Match match = pattern_matches(pattern, name); match != Match::none) {
            if (!split.matched) {
                split.hashed = pattern.starts_with(kHashedPrefix);
                split.typed_only = true;
            }
            split.matched = true;
            if (match == Match::as_recorded) split.typed_only = false;
        } else {
            split.others.push_back(pattern);
        }
        from = comma + 1;
    }
    return split;
}

std::expected<std::vector<Line>, std::string> parse(std::string_view text) {
    std::vector<Line> lines;
    std::size_t number = 0;
    for (auto [content, end] : split_lines(text)) {
        auto line = parse_line(content, end, ++number);
        if (!line) return std::unexpected(std::move(line.error()));
        lines.push_back(std::move(*line));
    }
    return lines;
}

}  // namespace

std::expected<HostKey, std::string> key_from_blob(std::string blob) {
    if (blob.size() < 4) return std::unexpected("the key is too short");
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(blob[i])); };
    const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (length == 0 || length > blob.size() - 4) return std::unexpected("the key names no type");
    std::string type = blob.substr(4, length);
    return HostKey{std::move(type), std::move(blob)};
}

std::string recorded_name(std::string_view name) {
    std::string lowered(name);
    std::ranges::transform(lowered, lowered.begin(), lower);
    return lowered;
}

std::string entry_name(std::string_view host, std::uint16_t port) {
    if (port == 22) return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string fingerprint(std::string_view blob) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(blob.data(), blob.size(), digest, &length, EVP_sha256(), nullptr);
    return "SHA256:" + base64(std::string_view(reinterpret_cast<char*>(digest), length), false);
}

std::string hashed_name(std::string_view name, std::string_view salt) {
    return std::string(kHashedPrefix) + base64(salt) + "|" + base64(hmac_sha1(salt, name));
}

std::expected<std::vector<Entry>, std::string> entries_for(std::string_view text, std::string_view name) {
    auto lines = parse(text);
    if (!lines) return std::unexpected(std::move(lines.error()));
    std::vector<Entry> entries;
    for (auto& line : *lines) {
        if (!line.entry) continue;
        const NameSplit split = split_names(line.names, name);
        if (!split.matched) continue;
        if (split.typed_only) {
            // OpenSSH's client would not find this entry under the name it looks up.
            auto made = entry_line(name, true, line.key);
            if (!made) return std::unexpected(std::move(made.error()));
            entries.push_back({std::move(line.key), std::move(*made)});
            continue;
        }
        std::string_view content = line.content;
        while (!content.empty() && is_blank(content.front())) content.remove_prefix(1);
        while (!content.empty() && is_blank(content.back())) content.remove_suffix(1);
        entries.push_back({std::move(line.key), std::string(content)});
    }
    return entries;
}

std::expected<std::vector<HostKey>, std::string> keys_for(std::string_view text, std::string_view name) {
    auto entries = entries_for(text, name);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<HostKey> keys;
    for (auto& entry : *entries) keys.push_back(std::move(entry.key));
    return keys;
}

std::expected<std::string, std::string> replace_keys(std::string_view text, std::string_view name,
                                                     const HostKey& key) {
    auto lines = parse(text);
    if (!lines) return std::unexpected(std::move(lines.error()));
    const auto entry = [&](bool hashed) { return entry_line(name, hashed, key); };

    std::string out;
    out.reserve(text.size() + key.blob.size() * 2 + name.size() + 64);
    bool placed = false;
    for (const auto& line : *lines) {
        const NameSplit split = line.entry ? split_names(line.names, name) : NameSplit{};
        if (!split.matched) {
            out.append(line.content).append(line.end);
            continue;
        }
        if (!placed) {
            auto made = entry(split.hashed);
            if (!made) return std::unexpected(std::move(made.error()));
            out += *made;
            // The entry ends as the line it replaces; a last line without an end gets one
            // only when the line's other hosts follow it.
            if (!line.end.empty()) out.append(line.end);
            else if (!split.others.empty()) out += '\n';
            placed = true;
        }
        if (split.others.empty()) continue;
        for (std::size_t i = 0; i < split.others.size(); ++i) {
            if (i) out += ',';
            out.append(split.others[i]);
        }
        out.append(line.after).append(line.end);
    }
    if (!placed) {
        auto made = entry(false);
        if (!made) return std::unexpected(std::move(made.error()));
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += *made;
        out += '\n';
    }
    return out;
}

}  // namespace orvo::known_hosts
