#pragma once
// Appending to a file that other calls append to as well: one writer at a time per file,
// durable before the caller hears of it, and an optional cap on its size.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvo {

// One lock per file path, for the whole life of the process (the program touches a handful
// of files, so the table never needs pruning).
class FileLocks {
public:
    std::mutex& of(const std::filesystem::path& file);

private:
    std::mutex table_lock_;
    std::map<std::string, std::unique_ptr<std::mutex>> locks_;
};

// Appends `text` to `target`, creating it with mode 0600 (an existing file keeps its mode),
// and flushes it to disk. With `max_bytes` above 0, a file that would grow beyond it is
// instead replaced whole (replace_file) by its newest lines followed by `text`: the oldest
// lines go, never part of one and never `text`, which is kept even when it alone is larger.
// The caller serialises calls for one file. Answers 0 or the errno of the failure.
int append_to_file(const std::filesystem::path& target, std::string_view text, std::uint64_t max_bytes = 0);

}  // namespace orvo
