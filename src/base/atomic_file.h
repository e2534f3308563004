#pragma once
// Replacing a file whole or not at all.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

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

// Removes the temporaries in `folder` whose writer process no longer runs.
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace orvo
