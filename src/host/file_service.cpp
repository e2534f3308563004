#include "host/file_service.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "host/host_texts.h"

namespace orvo::host {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ".." as a whole step, with either separator: "data/../x" and "..\\x" both count.
bool has_parent_step(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path rel = path.lexically_relative(folder);
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

FileService::FileService(std::optional<fs::path> app_data) : app_data_(std::move(app_data)) {}

std::span<const FileService::Operation> FileService::operations() {
    static constexpr Operation kOperations[] = {
        {"exists", &FileService::exists},
        {"createDir", &FileService::create_dir},
        {"readTextFile", &FileService::read_text_file},
        {"writeFile", &FileService::write_file},
        {"appendTextFile", &FileService::append_text_file},
        {"rename", &FileService::rename},
    };
    return kOperations;
}

FileService::Result FileService::handle(const json& message) const {
    const std::string cmd = message.value("cmd", std::string());
    if (const Operation* op = find_operation(operations(), cmd)) return (this->*op->run)(message);
    return std::unexpected(not_allowed(kModule, cmd));
}

std::expected<fs::path, std::string> FileService::resolve(const json& message, const char* key) const {
    auto path_it = message.find(key);
    if (path_it == message.end() || !path_it->is_string())
        return std::unexpected(std::string("invalid file call: `") + key + "` must be a text");
    const std::string path = path_it->get<std::string>();
    // The system would see only the part before a NUL, which is not the path checked here.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(std::string("invalid file call: `") + key + "` contains a NUL character");

    if (has_parent_step(path)) return std::unexpected(std::string(texts::kTraversal));

    const json options = message.value("options", json::object());
    if (!options.is_object()) return std::unexpected("invalid file call: `options` must be a record");
    auto dir_it = options.find("dir");
    if (dir_it == options.end() || dir_it->is_null())
        return std::unexpected("invalid file call: `options.dir` is missing");
    if (!dir_it->is_number_integer() || dir_it->get<long long>() != kAppDataDir)
        return std::unexpected("invalid file call: base folder " + dir_it->dump() +
                               " is not available");
    if (!app_data_) return std::unexpected(std::string(texts::kNoBaseFolder));

    const fs::path resolved = (*app_data_ / path).lexically_normal();
    if (!inside(resolved, *app_data_))
        return std::unexpected(std::string(texts::kOutOfScope) + resolved.string());
    return resolved;
}

FileService::Result FileService::exists(const json& message) const {
    auto path = resolve(message);
    if (!path) return std::unexpected(path.error());
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(failure(*path, errno));
}

FileService::Result FileService::create_dir(const json& message) const {
    auto path = resolve(message);
    if (!path) return std::unexpected(path.error());
    const json options = message.value("options", json::object());
    const bool recursive = options.value("recursive", false) == true;
    if (!recursive) {
        if (::mkdir(path->c_str(), 0777) != 0)
            return std::unexpected(failure(*path, errno, texts::kNonRecursive));
        return nullptr;
    }
    std::error_code ec;
    fs::create_directories(*path, ec);
    if (ec) return std::unexpected(failure(*path, ec.value()));
    if (!fs::is_directory(*path, ec)) return std::unexpected(failure(*path, EEXIST));
    return nullptr;
}

FileService::Result FileService::read_text_file(const json& message) const {
    auto path = resolve(message);
    if (!path) return std::unexpected(path.error());
    File file(std::fopen(path->c_str(), "rb"));
    if (!file) return std::unexpected(failure(*path, errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return std::unexpected(failure(*path, errno));
    if (!is_valid_utf8(text))
        return std::unexpected(std::string(texts::kPathPrefix) + path->string() + ": " +
                               std::string(texts::kNotUtf8));
    return text;
}

FileService::Result FileService::write_file(const json& message) const {
    auto path = resolve(message);
    if (!path) return std::unexpected(path.error());

    // Checked before the file is opened, so a bad call leaves the file as it was.
    auto contents_it = message.find("contents");
    if (contents_it == message.end() || !contents_it->is_array())
        return std::unexpected("invalid file call: `contents` must be a list of bytes");
    std::string bytes;
    bytes.reserve(contents_it->size());
    for (const json& b : *contents_it) {
        if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255)
            return std::unexpected("invalid file call: `contents` holds " + b.dump() +
                                   ", which is not a byte (0 to 255)");
        bytes.push_back(static_cast<char>(b.get<int>()));
    }

    // A rewrite must not land in the middle of an append of the same file.
    std::lock_guard one_writer(locks_->of(*path));
    if (const int err = replace_file(*path, bytes); err != 0) return std::unexpected(failure(*path, err));
    return nullptr;
}

FileService::Result FileService::append_text_file(const json& message) const {
    auto path = resolve(message);
    if (!path) return std::unexpected(path.error());
    auto contents_it = message.find("contents");
    if (contents_it == message.end() || !contents_it->is_string())
        return std::unexpected("invalid file call: `contents` must be a text");
    std::uint64_t max_bytes = 0;
    const json options = message.value("options", json::object());
    if (auto max_it = options.find("maxBytes"); max_it != options.end() && !max_it->is_null()) {
        if (!max_it->is_number_integer() || max_it->get<long long>() <= 0)
            return std::unexpected("invalid file call: `options.maxBytes` must be a whole number above 0");
        max_bytes = max_it->get<std::uint64_t>();
    }
    std::lock_guard one_writer(locks_->of(*path));
    if (const int err = append_to_file(*path, contents_it->get_ref<const std::string&>(), max_bytes); err != 0)
        return std::unexpected(failure(*path, err));
    return nullptr;
}

FileService::Result FileService::rename(const json& message) const {
    auto from = resolve(message);
    if (!from) return std::unexpected(from.error());
    auto to = resolve(message, "newPath");
    if (!to) return std::unexpected(to.error());
    // Setting a file aside must never cost another one.
    if (::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        return std::unexpected(failure(err == EEXIST ? *to : *from, err));
    }
    return nullptr;
}

}  // namespace orvo::host
