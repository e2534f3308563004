/*
 * Holds the groundwork that file transfers stand on: it checks arguments, converts paths, hashes
 * bytes, reports progress and writes local files through a temporary name. TransferTurn::take is
 * the way in on the session side: it locks the state, sets the silence limit, clears old partial
 * files, then prepares the shell and the cancel mark. Two process-wide tables, both under
 * leftovers_mutex, remember partial files per device and failed SFTP starts per session.
 * files_connected has to run on a new connection, so that a failure noted for an earlier session
 * is not applied to it.
 */
#include "commands/files_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <openssl/evp.h>

#include "base/utf8.h"
#include "commands/command_texts.h"
#include "commands/files_texts.h"
#include "ssh/exec_channel.h"
#include "ssh/session.h"

namespace orvo::commands {

std::string_view method_name(Method method) {
    switch (method) {
        case Method::sftp: return "sftp";
        case Method::scp: return "scp";
        case Method::shell: return "shell";
    }
    return "shell";
}

std::expected<std::vector<Method>, CommandError> method_order(std::string_view requested) {
    if (requested.empty()) return std::vector<Method>{Method::sftp, Method::scp, Method::shell};
    for (const Method m : {Method::sftp, Method::scp, Method::shell})
        if (requested == method_name(m)) return std::vector<Method>{m};
    std::string shown(requested);
    repair_utf8(shown);
    return std::unexpected(CommandError::message(std::string(texts::kUnknownMethod) + shown +
                                                 std::string(texts::kUnknownMethodSuffix)));
}

std::expected<std::vector<Method>, CommandError> transfer_methods(std::string_view requested, std::string_view as_root) {
    // Any word other than these two is refused, so a misspelt value is not silently taken as
    // "false".
    if (as_root != "true" && as_root != "false") return std::unexpected(CommandError::message(std::string(texts::kBadAsRoot)));
    auto methods = method_order(requested);
    if (!methods || as_root == "false") return methods;
    // libssh2's SFTP and SCP open channels of their own, which cannot run under sudo.
    if (!requested.empty() && methods->front() != Method::shell)
        return std::unexpected(CommandError::message(std::string(texts::kRootByShell) + std::string(requested) +
                                                     std::string(texts::kRootByShellSuffix)));
    return std::vector<Method>{Method::shell};
}

// The result points into data.connection, so it is valid only as long as that connection stays in
// place and its password unchanged.
std::expected<const std::string*, CommandError> root_password(const StateData& data, std::string_view as_root) {
    if (as_root != "true") return nullptr;
    if (!data.connection || data.connection->pass.empty())
        return std::unexpected(CommandError::message(std::string(texts::kRootNeedsPassword)));
    return &data.connection->pass;
}

std::string escape_name(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t n = utf8_sequence_length(bytes, i); n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            // The high half comes first: a lone byte 0xE9 becomes \xE9. Only this one byte is
            // consumed, so the scan can pick up valid UTF-8 again at the next.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        }
    }
    return out;
}

// Reverses escape_name in one pass from left to right. The text \\x41 therefore gives \x41 and not
// the letter A, because the pair of backslashes is used up first.
std::expected<std::string, CommandError> unescape_path(std::string_view text) {
    if (text.empty()) return std::unexpected(CommandError::message(std::string(texts::kEmptyPath)));
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        if (text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (text[i + 1] == 'x' && i + 3 < text.size() + 0 && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
        } else {
            out += '\\';
        }
    }
    // \x00 decodes to a NUL, which would cut the path short wherever it is passed on as a C
    // string.
    if (out.find('\0') != std::string::npos)
        return std::unexpected(CommandError::message(std::string(texts::kBadEscape)));
    return out;
}

std::string_view type_name(RemoteType type) {
    switch (type) {
        case RemoteType::file: return "file";
        case RemoteType::folder: return "folder";
        case RemoteType::link: return "link";
        case RemoteType::other: return "other";
    }
    return "other";
}

// Works on the text alone: "/a" gives "/", and "a/" gives "a", for which base_of answers an empty
// name.
std::string parent_of(std::string_view path) {
    const auto cut = path.find_last_of('/');
    if (cut == std::string_view::npos) return ".";
    if (cut == 0) return "/";
    return std::string(path.substr(0, cut));
}

std::string base_of(std::string_view path) {
    const auto cut = path.find_last_of('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(context_); }
void Sha256::add(std::string_view bytes) { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }
// EVP_DigestFinal_ex closes the calculation, so add must not be called after this.
std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

Progress::Progress(const LiveText& live, std::optional<std::uint64_t> total) : live_(live), total_(total) {}

void Progress::add(std::uint64_t bytes) {
    done_ += bytes;
    if (!live_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call emits at once; after that, a piece arriving within 100 ms is only counted and
    // shows up in a later event.
    if (!emitted_ || now - last_ >= std::chrono::milliseconds(100)) emit();
}

void Progress::finish() {
    // Sends the last count if the time limit held it back, or a first event for a transfer without
    // bytes.
    if (live_ && (!emitted_ || done_ != emitted_done_)) emit();
}

void Progress::emit() {
    last_ = std::chrono::steady_clock::now();
    emitted_ = true;
    emitted_done_ = done_;
    std::string text = "{\"done\":" + std::to_string(done_);
    if (total_) text += ",\"total\":" + std::to_string(*total_);
    text += "}";
    live_(std::move(text));
}

namespace {

std::string os_text(int error) { return std::strerror(error); }

// The mode a new file gets from this process: 0666 without the umask's bits.
unsigned new_file_mode() {
    // umask() can only be read by setting it, which would change it for the whole process for a
    // moment; /proc gives it without that. A mask of 0022 gives 0644.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Umask:")) return 0666 & ~static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    return 0644;
}

}  // namespace

std::expected<LocalTarget, std::string> LocalTarget::create(const std::string& path) {
    unsigned mode = new_file_mode();
    struct stat existing {};
    // Replacing a file keeps its permission bits, which the rename alone would not do, since it
    // puts a new file in the old one's place.
    if (::stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return std::unexpected(path + std::string(texts::kIsFolder));
        mode = existing.st_mode & 07777;
    }
    // A hidden name in the same folder: the rename is then atomic, and nobody opens it by mistake.
    std::string name = base_of(path).substr(0, 180);
    // A bare name gets no folder in front. The cut to 180 bytes keeps the file name at 1 + 180 +
    // 17 = 198 bytes, under the usual limit of 255.
    std::string temp = (parent_of(path) == "." && path.find('/') == std::string::npos ? std::string() : parent_of(path) + "/") +
                       "." + name + ".orvo-part-XXXXXX";
    // mkostemp creates the file with mode 0600, so it stays private until commit sets the wanted
    // mode.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(parent_of(path) + ": " + os_text(errno));
    return LocalTarget(path, std::move(temp), fd, mode);
}

LocalTarget::LocalTarget(LocalTarget&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      written_(other.written_) {
    // A moved-from string may still hold text; cleared, it keeps the old object's destructor from
    // deleting the file.
    other.temp_.clear();
}

LocalTarget::~LocalTarget() {
    if (fd_ >= 0) ::close(fd_);
    // After a successful commit temp_ is empty, so only an unfinished file is removed.
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

std::expected<void, std::string> LocalTarget::write(std::string_view bytes) {
    // Taken before the loop moves written_, so that the range given to sync_file_range is just
    // this call's bytes.
    const auto from = static_cast<off_t>(written_);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(path_ + ": " + os_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    // Only a start: where the system cannot, the fsync of commit does it all.
    ::sync_file_range(fd_, from, static_cast<off_t>(written_) - from, SYNC_FILE_RANGE_WRITE);
    return {};
}

std::expected<void, std::string> LocalTarget::commit() {
    // The data must be on disk before the rename; otherwise a crash could leave the target's name
    // on an incomplete file.
    if (::fchmod(fd_, mode_) != 0 || ::fsync(fd_) != 0) return std::unexpected(path_ + ": " + os_text(errno));
    // Given up before close, because a descriptor must not be closed again even when close reports
    // an error.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(path_ + ": " + os_text(errno));
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return std::unexpected(path_ + ": " + os_text(errno));
    temp_.clear();
    return {};
}

LocalSource::~LocalSource() {
    if (fd >= 0) ::close(fd);
}

std::expected<std::unique_ptr<LocalSource>, std::string> open_local(const std::string& path) {
    auto source = std::make_unique<LocalSource>();
    source->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0) return std::unexpected(path + ": " + os_text(errno));
    struct stat info {};
    // Asks the open descriptor, not the path, so type and size belong to the file that will be
    // read even if the name is replaced meanwhile.
    if (::fstat(source->fd, &info) != 0) return std::unexpected(path + ": " + os_text(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(path + std::string(texts::kIsFolder));
    if (!S_ISREG(info.st_mode)) return std::unexpected(path + std::string(texts::kIsNotFile));
    source->size = static_cast<std::uint64_t>(info.st_size);
    return source;
}

namespace {

// Guards both tables below. It is not recursive: a function holding it must not call another one
// that takes it.
std::mutex leftovers_mutex;
std::map<std::string, std::set<std::string>>& leftovers() {
    static std::map<std::string, std::set<std::string>> table;
    return table;
}

std::map<std::string, std::string>& sftp_probes() {
    static std::map<std::string, std::string> table;
    return table;
}

// The address sets sessions to the same device apart, but it can be reused once a session is
// freed; files_connected clears such old keys.
std::string session_key(const StateData& data) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(data.session.get())) + "#" + device_key(data);
}

}  // namespace

std::optional<std::string> sftp_missing(const StateData& data) {
    std::lock_guard lock(leftovers_mutex);
    const auto found = sftp_probes().find(session_key(data));
    if (found == sftp_probes().end()) return std::nullopt;
    return found->second;
}

void remember_sftp_missing(const StateData& data, std::string why) {
    std::lock_guard lock(leftovers_mutex);
    sftp_probes()[session_key(data)] = std::move(why);
}

std::expected<Sftp, RemoteError> open_sftp(const StateData& data) {
    if (auto why = sftp_missing(data)) return std::unexpected(RemoteError{RemoteError::other, std::move(*why)});
    auto sftp = Sftp::open(data.session->raw());
    // Any failure to open is stored, and later calls on this session get the same text without
    // starting SFTP again.
    if (!sftp) remember_sftp_missing(data, sftp.error().text);
    return sftp;
}

void files_connected(StateData& data) {
    {
        std::lock_guard lock(leftovers_mutex);
        // The "#" keeps the match to the whole device key: "#adm@host:22" does not match an entry
        // that ends in "#sysadm@host:22".
        const std::string suffix = "#" + device_key(data);
        std::erase_if(sftp_probes(), [&](const auto& entry) { return entry.first.ends_with(suffix); });
    }
    // The lock is released by now, as remove_leftovers takes it itself.
    remove_leftovers(data);
}

std::string device_key(const StateData& data) {
    if (!data.connection) return {};
    return data.connection->user + "@" + data.connection->host + ":" + data.connection->port;
}

void remember_leftover(const std::string& device, const std::string& path) {
    std::lock_guard lock(leftovers_mutex);
    leftovers()[device].insert(path);
}

void forget_leftover(const std::string& device, const std::string& path) {
    std::lock_guard lock(leftovers_mutex);
    auto found = leftovers().find(device);
    if (found == leftovers().end()) return;
    found->second.erase(path);
    if (found->second.empty()) leftovers().erase(found);
}

void remove_leftovers(StateData& data) {
    if (!data.session) return;
    const std::string device = device_key(data);
    std::set<std::string> paths;
    {
        std::lock_guard lock(leftovers_mutex);
        auto found = leftovers().find(device);
        if (found == leftovers().end()) return;
        // A copy, so that the mutex is not held while the device answers.
        paths = found->second;
    }
    std::string command = "rm -f --";
    for (const auto& path : paths) command += " " + shell_quote(path);
    auto ran = run_captured(data.session->raw(), command);
    // rm -f also succeeds for files already gone. If the command fails, the paths stay noted and
    // are tried again at the next connect or transfer.
    if (ran && ran->exit_status == 0)
        for (const auto& path : paths) forget_leftover(device, path);
}

// Members are destroyed in reverse order: running_, shell_ and limit_ end while guard_ still holds
// the lock.
TransferTurn::TransferTurn(AppState::Guard guard, LIBSSH2_SESSION* session, std::chrono::milliseconds silence)
    : guard_(std::move(guard)), limit_(session, static_cast<long>(silence.count())) {}

std::expected<std::unique_ptr<TransferTurn>, CommandError> TransferTurn::take(AppState& state, std::string_view as_root,
                                                                              std::chrono::milliseconds silence) {
    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (!(*guard)->session) return std::unexpected(CommandError::message(std::string(texts::kNoSession)));
    LIBSSH2_SESSION* session = (*guard)->session->raw();
    // The constructor is private, so make_unique cannot reach it. From here an early return
    // destroys the turn and with it the lock.
    std::unique_ptr<TransferTurn> turn(new TransferTurn(std::move(*guard), session, silence));
    remove_leftovers(turn->data());
    auto root = root_password(turn->data(), as_root);
    if (!root) return std::unexpected(std::move(root.error()));
    turn->shell_.emplace(session, *root);
    turn->running_.emplace(state.cancel_mark());
    return turn;
}

}  // namespace orvo::commands
