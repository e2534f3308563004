#pragma once
// Checks a .tar.gz whole while it streams past: gzip's own check (CRC-32 and length) and
// tar's structure up to its end (two zero blocks). A folder pulled as an archive has no size
// or checksum on the device to compare with; this is what tells a complete archive.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <zlib.h>

namespace orvo::commands {

class TarGzCheck {
public:
    TarGzCheck();
    ~TarGzCheck();
    TarGzCheck(const TarGzCheck&) = delete;
    TarGzCheck& operator=(const TarGzCheck&) = delete;

    // The next compressed bytes; an error text as soon as they cannot be right.
    std::expected<void, std::string> feed(std::string_view bytes);
    // All bytes are in: answers whether the archive ended as it should.
    std::expected<void, std::string> finish();

private:
    void tar_bytes(std::string_view bytes);
    z_stream stream_{};
    bool gzip_done_ = false;
    std::string error_;
    // tar: the block being filled, the data still to skip, and the zero blocks seen in a row.
    std::string block_;
    std::uint64_t skip_ = 0;
    int zero_blocks_ = 0;
};

}  // namespace orvo::commands
