#pragma once
// Appending to a file that other calls, in this process or another, append to as well: one
// writer at a time per folder, durable before the caller hears of it, and an optional cap on
// its size.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvo {

// Appends `text` to `target`, creating it, and flushes it to disk; the file is left readable
// and writable by its owner alone (mode 0600), whatever its mode was. With `max_bytes` above
// 0, a file that would grow beyond it is instead replaced whole by its newest lines followed
// by `text`: the oldest lines go, never part of one and never `text`, which is kept even when
// it alone is larger. The append holds the folder's lock (FolderLock), so appends and capped
// rewrites of other processes never lose one another's lines. Answers 0 or the errno of the
// failure.
int append_to_file(const std::filesystem::path& target, std::string_view text, std::uint64_t max_bytes = 0);

// append_to_file for the file `name` of the open folder `folder`, opened without following
// a link in its place (ELOOP).
int append_to_file_at(int folder, const std::string& name, std::string_view text, std::uint64_t max_bytes = 0);

// The whole text of the file `name` of the open folder `folder`, read without following a
// link in its place. Answers 0 or the errno of the failure.
int read_file_at(int folder, const std::string& name, std::string& out);

}  // namespace orvo
