/*
 * Checks a gzip-compressed tar stream piece by piece without keeping the contents. feed inflates
 * each piece into a fixed buffer and hands the output to tar_bytes, which gathers 512-byte headers
 * in block_ and passes over file data by the count in skip_. The first failed feed leaves its text
 * in error_, and later calls answer with it again. finish must come after the last feed, since
 * only then can a missing end be told from one still to come.
 */
#include "commands/files_archive.h"

#include <algorithm>
#include <array>

namespace orvo::commands {

namespace {

constexpr std::size_t kBlock = 512;

// The size field of a tar header: octal text, or base-256 for large sizes.
std::uint64_t entry_size(std::string_view header) {
    const std::string_view field = header.substr(124, 12);
    std::uint64_t size = 0;
    // The top bit of the first byte marks base-256; the other eleven bytes hold the number,
    // highest byte first.
    if (static_cast<unsigned char>(field[0]) & 0x80) {
        for (std::size_t i = 1; i < field.size(); ++i) size = (size << 8) | static_cast<unsigned char>(field[i]);
        return size;
    }
    for (const char c : field) {
        if (c == ' ' || c == '\0') {
            // Padding before the digits is passed over, padding after them ends the number:
            // "00000001750" and a NUL give 1000.
            if (size != 0) break;
            continue;
        }
        if (c < '0' || c > '7') break;
        size = size * 8 + static_cast<std::uint64_t>(c - '0');
    }
    return size;
}

}  // namespace

TarGzCheck::TarGzCheck() {
    // 16 + MAX_WBITS: a gzip stream with its header and trailer checked.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) error_ = "zlib could not start";
}

TarGzCheck::~TarGzCheck() { inflateEnd(&stream_); }

void TarGzCheck::tar_bytes(std::string_view bytes) {
    while (!bytes.empty() && error_.empty()) {
        if (zero_blocks_ >= 2) return;  // the padding after the end
        if (skip_ > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
            skip_ -= n;
            bytes.remove_prefix(n);
            continue;
        }
        const std::size_t n = std::min(kBlock - block_.size(), bytes.size());
        block_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        // A header may be split between calls; its first part stays in block_ until the rest
        // arrives.
        if (block_.size() < kBlock) return;
        if (block_.find_first_not_of('\0') == std::string::npos) {
            ++zero_blocks_;
        } else {
            if (zero_blocks_ > 0) error_ = "tar: a header after an end block";
            // The stored checksum: the header's bytes summed with its own field as spaces.
            unsigned sum = 0;
            for (std::size_t i = 0; i < kBlock; ++i)
                sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block_[i]);
            // The checksum is octal as well, so its eight bytes are moved to offset 124, where
            // entry_size looks.
            const unsigned stored = static_cast<unsigned>(entry_size(std::string(124, '\0') + block_.substr(148, 8) + std::string(4, '\0')));
            if (stored != sum) error_ = "tar: a header's checksum is wrong";
            const std::uint64_t size = entry_size(block_);
            // Data is padded to whole blocks: a size of 1000 gives 1511 / 512 = 2 blocks, so 1024
            // bytes are skipped.
            skip_ = (size + kBlock - 1) / kBlock * kBlock;
        }
        block_.clear();
    }
}

std::expected<void, std::string> TarGzCheck::feed(std::string_view bytes) {
    std::array<unsigned char, 64 * 1024> out;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    while (error_.empty() && stream_.avail_in > 0) {
        if (gzip_done_) {
            error_ = "gzip: data after the end of the archive";
            break;
        }
        stream_.next_out = out.data();
        stream_.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&stream_, Z_NO_FLUSH);
        // Output is passed on before rc is looked at, because the last call can return data
        // together with Z_STREAM_END.
        tar_bytes(std::string_view(reinterpret_cast<const char*>(out.data()), out.size() - stream_.avail_out));
        if (rc == Z_STREAM_END) {
            gzip_done_ = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error_ = std::string("gzip: ") + (stream_.msg ? stream_.msg : "damaged data");
        }
    }
    if (!error_.empty()) return std::unexpected(error_);
    return {};
}

std::expected<void, std::string> TarGzCheck::finish() {
    if (!error_.empty()) return std::unexpected(error_);
    if (!gzip_done_) return std::unexpected(std::string("gzip: unexpected end of file"));
    if (zero_blocks_ < 2 || skip_ > 0 || !block_.empty()) return std::unexpected(std::string("tar: unexpected end of archive"));
    return {};
}

}  // namespace orvo::commands
