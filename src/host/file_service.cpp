#include "host/file_service.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host_texts.h"

namespace orvo::host {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string reason(int err) {
    return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
}

std::string failure(const fs::path& path, int err, std::string_view note = {}) {
    return std::string(texts::kPathPrefix) + path.string() + std::string(note) + ": " + reason(err);
}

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

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Writes `bytes` to a new file beside `target`, flushes it to disk and renames it over
// `target`, so that a failure or a crash midway leaves the old file whole: a truncated
// config.json would lose the stored connection. Answers 0 or the errno of the failure.
int replace_file(const fs::path& target, std::string_view bytes) {
    struct stat old {};
    const bool existed = ::lstat(target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) return EISDIR;
    // Renaming would also replace a file we may not write; refuse it as opening it would.
    if (existed && ::access(target.c_str(), W_OK) != 0) return errno;

    static std::atomic<unsigned> counter{0};
    // Short and unique per write: overlapping writes of one file each rename their own.
    const fs::path temporary = target.parent_path() / (".orvo-write-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(counter.fetch_add(1)));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = 0;
    if (existed && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
    for (std::size_t done = 0; err == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return err;
    }
    // The rename itself is made durable with the folder.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace

FileService::FileService(std::optional<fs::path> app_data) : app_data_(std::move(app_data)) {}

bool FileService::is_file_command(const std::string& cmd) {
    return cmd == "exists" || cmd == "createDir" || cmd == "readTextFile" || cmd == "writeFile";
}

FileService::Result FileService::handle(const json& message) const {
    const std::string cmd = message.value("cmd", std::string());
    if (cmd == "exists") return exists(message);
    if (cmd == "createDir") return create_dir(message);
    if (cmd == "readTextFile") return read_text_file(message);
    if (cmd == "writeFile") return write_file(message);
    return std::unexpected(std::string(texts::kServicePrefix) + "Fs." + cmd +
                           std::string(texts::kNotAllowed));
}

std::expected<fs::path, std::string> FileService::resolve(const json& message) const {
    auto path_it = message.find("path");
    if (path_it == message.end() || !path_it->is_string())
        return std::unexpected("invalid file call: `path` must be a text");
    const std::string path = path_it->get<std::string>();
    // The system would see only the part before a NUL, which is not the path checked here.
    if (path.find('\0') != std::string::npos)
        return std::unexpected("invalid file call: `path` contains a NUL character");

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
    if (!valid_utf8(text))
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

    if (const int err = replace_file(*path, bytes); err != 0) return std::unexpected(failure(*path, err));
    return nullptr;
}

}  // namespace orvo::host
