#pragma once
// The page's file operations in the application-data folder: traversal refused before
// the disk is touched, the resolved path checked against the scope (everything inside
// the application-data folder, nothing outside it, for reading; only what is in its data/
// folder for writing, renaming and creating, and data/ itself for creating). Writes open
// every folder below the application-data folder without following links.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/append_file.h"
#include "base/folder_lock.h"
#include "host/service_module.h"

namespace orvo::host {

// Base folder code of the application-data folder.
inline constexpr int kAppDataDir = 22;

class FileService {
public:
    using Result = host::Result;

    static constexpr std::string_view kModule = "Fs";
    static constexpr RunsOn kRunsOn = RunsOn::pool;
    static constexpr std::string_view kFailed = "file service failed: ";

    // nullopt: the application-data folder could not be determined; every call fails.
    explicit FileService(std::optional<std::filesystem::path> app_data);

    // `message` is the module message: {"cmd": ..., "path": ..., "options": {...}, ...}.
    // Blocking; the caller runs it on the task pool.
    Result handle(const nlohmann::json& message) const;

    Result exists(const nlohmann::json& message) const;
    Result create_dir(const nlohmann::json& message) const;
    Result read_text_file(const nlohmann::json& message) const;
    Result write_file(const nlohmann::json& message) const;
    // `contents` is a text; `options.maxBytes`, when given, caps the file's size (see
    // append_to_file). Appends to the files of one folder, and writes of them, run one at a
    // time, in this process and in any other (the folder's lock).
    Result append_text_file(const nlohmann::json& message) const;
    // `path` to `newPath`, both in the scope; never replaces an existing `newPath`.
    Result rename(const nlohmann::json& message) const;

    // Steps 1 to 3 of every operation: traversal, resolution, scope.
    std::expected<std::filesystem::path, std::string> resolve(const nlohmann::json& message,
                                                              const char* key = "path") const;

    // The operations by their command names, in one list: handle() runs them, and the page
    // services offer them as the module "Fs".
    using Operation = host::Operation<Result (FileService::*)(const nlohmann::json& message) const>;
    static std::span<const Operation> operations();

private:
    // The names from the application-data folder down to a resolved path.
    using Steps = std::vector<std::string>;

    // The steps of a path the page may write: one in data/, or data/ itself when
    // `folder_itself`; anything else is out of the scope.
    std::expected<Steps, std::string> writable(const std::filesystem::path& resolved, bool folder_itself = false) const;
    // The folder that holds the last step, each folder below the application-data folder
    // opened without following a link (ELOOP); missing ones made when `create`. An errno.
    std::expected<UniqueFd, int> open_parent(const Steps& steps, bool create = false) const;

    std::optional<std::filesystem::path> app_data_;
};

}  // namespace orvo::host
