/*
 * Carries out the page's file calls below the application-data folder. handle finds the command in
 * a table and runs its method, which first has resolve turn the message into a checked path. The
 * methods that change something then pass that path to writable, which splits it into steps, and
 * to open_parent, which opens the folders one by one and returns a descriptor of the last. The
 * change is made by name relative to that descriptor, while exists and read_text_file use the
 * resolved path directly. Failures come back as texts for the page.
 */
#include "host/file_service.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/folder_lock.h"
#include "base/utf8.h"
#include "host/host_texts.h"

namespace orvo::host {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ".." as a whole step, with either separator: "data/../x" and "..\\x" both count.
bool has_parent_step(std::string_view path) {
    std::size_t start = 0;
    // start may equal the size after a trailing separator, leaving one empty last step. For "a/.."
    // the steps are "a" and then "..", which is refused; "a..b" is a single step and passes.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Compares whole path parts, not characters: against /x/app, the path /x/app2 gives "../app2" and
// is outside, though its text begins the same. The folder itself gives "." and does not count as
// inside.
bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path rel = path.lexically_relative(folder);
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

// The page's own files all live in data/: it writes nowhere else.
constexpr std::string_view kWritableFolder = "data";

// unique_ptr calls this only for a non-null pointer, so a failed fopen is never handed to fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A link in the place of `name`: opening it as a folder without following it says ENOTDIR.
bool is_link(int folder, const char* name) {
    // When the entry cannot be examined, the answer is false, as for an entry that is no link.
    struct stat st {};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// Splits the path into names below the application-data folder, so "data/logs/a.txt" gives data,
// logs, a.txt. Needs a path from resolve, which has made sure that app_data_ is set. The bare data
// folder passes only with folder_itself, because the other calls need a name inside it.
std::expected<FileService::Steps, std::string> FileService::writable(const fs::path& resolved,
                                                                    bool folder_itself) const {
    Steps steps;
    // A trailing separator, as in "data/logs/", leaves an empty last part; skipping it keeps
    // "logs" as the last step.
    for (const auto& part : resolved.lexically_relative(*app_data_))
        if (!part.empty() && part != ".") steps.push_back(part.string());
    if (steps.empty() || steps.front() != kWritableFolder || (steps.size() == 1 && !folder_itself))
        return std::unexpected(std::string(texts::kOutOfScope) + resolved.string());
    return steps;
}

// Opens every step but the last and returns the folder that holds it; the last name is left for
// the caller to act on. For data, logs, a.txt that is the descriptor of logs; for data alone it is
// the application-data folder. The error is an errno value.
std::expected<UniqueFd, int> FileService::open_parent(const Steps& steps, bool create) const {
    if (create) {
        // Links above the application-data folder are the user's own set-up and are followed.
        std::error_code ec;
        // ec is not looked at: a folder that could not be made shows up when it is opened below.
        fs::create_directories(*app_data_, ec);
    }
    UniqueFd folder = open_folder(*app_data_);
    if (!folder) return std::unexpected(errno);
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        const char* name = steps[i].c_str();
        // Each name is opened relative to the folder already held, so renaming or swapping a
        // folder higher up during the walk cannot lead it elsewhere.
        int fd = ::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST means someone else made the entry after the open above; the second open then
            // decides whether it is a real folder.
            if (::mkdirat(folder.get(), name, 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
            fd = ::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // A plain file and a link in a folder's place both give ENOTDIR; the link is reported as
        // ELOOP to tell them apart.
        if (fd < 0) return std::unexpected(errno == ENOTDIR && is_link(folder.get(), name) ? ELOOP : errno);
        folder = UniqueFd(fd);
    }
    return folder;
}

FileService::FileService(std::optional<fs::path> app_data) : app_data_(std::move(app_data)) {}

std::span<const FileService::Operation> FileService::operations() {
    // Static, because the returned span points into this table after the function has ended.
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

// A missing cmd becomes an empty name, which matches no row and is refused like an unknown
// command.
FileService::Result FileService::handle(const json& message) const {
    const std::string cmd = message.value("cmd", std::string());
    if (const Operation* op = find_operation(operations(), cmd)) return (this->*op->run)(message);
    return std::unexpected(not_allowed(kModule, cmd));
}

// key names the field to read, so that rename can put both of its paths through the same checks.
std::expected<fs::path, std::string> FileService::resolve(const json& message, const char* key) const {
    auto path_it = message.find(key);
    if (path_it == message.end() || !path_it->is_string())
        return std::unexpected(std::string("invalid file call: `") + key + "` must be a text");
    const std::string path = path_it->get<std::string>();
    // The system would see only the part before a NUL, which is not the path checked here.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(std::string("invalid file call: `") + key + "` contains a NUL character");

    // Must look at the text as it was sent: lexically_normal below would fold "data/../x" into "x"
    // and hide the step.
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

    // Joining an absolute path drops the base, so "/etc/x" stays "/etc/x" and is refused by the
    // inside check that follows.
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
    // ENOTDIR comes from a path such as "data/a.txt/b" where a.txt is a file: nothing can exist
    // there. Other errors, such as a denied search, leave the question open and are reported
    // instead of answered with false.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(failure(*path, errno));
}

FileService::Result FileService::create_dir(const json& message) const {
    auto path = resolve(message);
    if (!path) return std::unexpected(path.error());
    // With true, the data folder itself may be created too.
    auto steps = writable(*path, true);
    if (!steps) return std::unexpected(steps.error());
    const json options = message.value("options", json::object());
    const bool recursive = options.value("recursive", false) == true;
    const std::string_view note = recursive ? std::string_view() : texts::kNonRecursive;
    // Only a recursive call creates the missing folders on the way; otherwise a missing parent
    // fails here, with the note added to the message.
    auto parent = open_parent(*steps, recursive);
    if (!parent) return std::unexpected(failure(*path, parent.error(), note));
    const char* name = steps->back().c_str();
    if (::mkdirat(parent->get(), name, 0777) == 0) return nullptr;
    const int err = errno;
    // An entry already there is an error for a plain call, while a recursive call may still
    // succeed if it turns out to be a folder.
    if (!recursive || err != EEXIST) return std::unexpected(failure(*path, err, note));
    // EEXIST does not say what holds the name, so it is examined without following a link: only a
    // real folder counts as success.
    struct stat st {};
    if (::fstatat(parent->get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(failure(*path, errno));
    if (S_ISLNK(st.st_mode)) return std::unexpected(failure(*path, ELOOP));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(failure(*path, EEXIST));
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
        // A short read means the end or an error, which ferror tells apart below. A file of
        // exactly 65536 bytes takes a second round that reads 0.
        if (n < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return std::unexpected(failure(*path, errno));
    // Checked on the whole text, since a character may be split between two buffers.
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
        // An unsigned number too large for long long turns negative in the conversion, so the
        // lower bound refuses it as well.
        if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255)
            return std::unexpected("invalid file call: `contents` holds " + b.dump() +
                                   ", which is not a byte (0 to 255)");
        bytes.push_back(static_cast<char>(b.get<int>()));
    }

    auto steps = writable(*path);
    if (!steps) return std::unexpected(steps.error());
    auto folder = open_parent(*steps);
    if (!folder) return std::unexpected(failure(*path, folder.error()));
    // A rewrite must not land in the middle of an append of the same file, in any process.
    const FolderLock lock(folder->get());
    // Without the lock nothing is written. It is declared after folder and so is released before
    // the descriptor it was taken on goes away.
    if (lock.error() != 0) return std::unexpected(failure(*path, lock.error()));
    if (const int err = replace_file_at(folder->get(), steps->back(), bytes); err != 0)
        return std::unexpected(failure(*path, err));
    return nullptr;
}

FileService::Result FileService::append_text_file(const json& message) const {
    auto path = resolve(message);
    if (!path) return std::unexpected(path.error());
    auto contents_it = message.find("contents");
    if (contents_it == message.end() || !contents_it->is_string())
        return std::unexpected("invalid file call: `contents` must be a text");
    // Stays 0 when the call gives no maxBytes or null, which is why an explicit 0 is refused
    // below.
    std::uint64_t max_bytes = 0;
    // resolve has already refused options that are not a record, so find can be used on it.
    const json options = message.value("options", json::object());
    if (auto max_it = options.find("maxBytes"); max_it != options.end() && !max_it->is_null()) {
        if (!max_it->is_number_integer() || max_it->get<long long>() <= 0)
            return std::unexpected("invalid file call: `options.maxBytes` must be a whole number above 0");
        max_bytes = max_it->get<std::uint64_t>();
    }
    auto steps = writable(*path);
    if (!steps) return std::unexpected(steps.error());
    auto folder = open_parent(*steps);
    if (!folder) return std::unexpected(failure(*path, folder.error()));
    if (const int err = append_to_file_at(folder->get(), steps->back(), contents_it->get_ref<const std::string&>(),
                                          max_bytes);
        err != 0)
        return std::unexpected(failure(*path, err));
    return nullptr;
}

// Both paths pass every check before a folder is opened, and the move then works on two held
// descriptors, so it may cross from one folder to another.
FileService::Result FileService::rename(const json& message) const {
    auto from = resolve(message);
    if (!from) return std::unexpected(from.error());
    auto to = resolve(message, "newPath");
    if (!to) return std::unexpected(to.error());
    auto from_steps = writable(*from);
    if (!from_steps) return std::unexpected(from_steps.error());
    auto to_steps = writable(*to);
    if (!to_steps) return std::unexpected(to_steps.error());
    auto from_folder = open_parent(*from_steps);
    if (!from_folder) return std::unexpected(failure(*from, from_folder.error()));
    auto to_folder = open_parent(*to_steps);
    if (!to_folder) return std::unexpected(failure(*to, to_folder.error()));
    // Setting a file aside must never cost another one.
    if (::renameat2(from_folder->get(), from_steps->back().c_str(), to_folder->get(), to_steps->back().c_str(),
                    RENAME_NOREPLACE) != 0) {
        // Kept before the message is built, as later calls may change errno. EEXIST names the new
        // path, the one in the way; other errors name the old path.
        const int err = errno;
        return std::unexpected(failure(err == EEXIST ? *to : *from, err));
    }
    return nullptr;
}

}  // namespace orvo::host
