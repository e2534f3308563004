#pragma once
// Replacing a file whole or not at all.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "base/folder_lock.h"

namespace orvo {

// The name prefix of the temporaries beside a file being replaced; the writer's process id
// and a per-process counter follow: ".orvo-write-<pid>-<n>".
inline constexpr std::string_view kWriteTemporaryPrefix = ".orvo-write-";

// Writes `bytes` to a new file beside `target`, flushes it to disk and renames it over
// `target`, then makes the rename durable with the folder: a failure or a crash midway
// leaves the old file whole. A target that exists keeps its permission bits; one this
// process may not write, or a folder, is refused. Before writing, temporaries left in the
// folder by writers that are gone are removed (never one of a running process). Answers 0
// or the errno of the failure.
int replace_file(const std::filesystem::path& target, std::string_view bytes);

// replace_file for the file `name` of the open folder `folder`, which is never looked up by
// path again (a link put in place of a folder on the way changes nothing). With `mode`, the
// new file gets that mode instead of the old one's.
int replace_file_at(int folder, const std::string& name, std::string_view bytes,
                    std::optional<mode_t> mode = std::nullopt);

// replace_file for bytes that come in parts (a text of hundreds of MiB handed over piece by
// piece): each part goes to the temporary as it comes, and commit() flushes it and renames it
// over the target. Until then the target is untouched; a writer dropped uncommitted, or one
// whose write failed, removes its temporary.
class ReplacingWriter {
public:
    // The temporary for `target`, after the checks of replace_file (the mode of an existing
    // target is kept); or the errno of the failure.
    static std::expected<ReplacingWriter, int> open(const std::filesystem::path& target);

    ReplacingWriter(ReplacingWriter&& other) noexcept;
    ReplacingWriter& operator=(ReplacingWriter&&) = delete;
    ReplacingWriter(const ReplacingWriter&) = delete;
    ReplacingWriter& operator=(const ReplacingWriter&) = delete;
    ~ReplacingWriter();

    // Appends `bytes` to the temporary: 0 or the errno of the failure, after which the
    // temporary is gone and every later call fails with the same errno.
    int write(std::string_view bytes);
    // Flushes the temporary to disk, renames it over the target and makes the rename durable
    // with the folder: 0 or the errno of the failure (the temporary removed, the target as it was).
    int commit();
    // Bytes written so far.
    std::uint64_t size() const { return size_; }

private:
    ReplacingWriter(UniqueFd folder, std::string name, std::string temporary, int fd)
        : folder_(std::move(folder)), name_(std::move(name)), temporary_(std::move(temporary)), fd_(fd) {}
    // Closes and removes the temporary, keeping `err` for later calls.
    int fail(int err);

    UniqueFd folder_;
    std::string name_;
    std::string temporary_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    int error_ = 0;
};

// Removes the temporaries in `folder` whose writer process no longer runs.
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace orvo
