// list_remote_files, pull_file and push_file against Debian's OpenSSH sshd playing four
// devices (tests/device/file_servers.sh): a stock one (SFTP), one without an SFTP server
// (SCP, and the shell for listing), one without SFTP and scp (the shell), and one whose user
// reaches only BusyBox's applets (the shell, with BusyBox's tools). They need root.

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/files_archive.h"
#include "commands/files_common.h"
#include "commands/files_shell.h"
#include "commands/files_texts.h"
#include "ssh/session.h"
#include "helpers.h"
#include "peers.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each string is both the kind handed to the server script and the test parameter, so the fixture
// and the cases branch by comparing with it. A kind added here falls to the shell in
// transfer_method() and list_method() unless those are changed as well.
const std::vector<std::string> kDevices = {"openssh", "no-sftp", "no-sftp-no-scp", "busybox"};

// A device of file_servers.sh, stopped when it goes.
class FileDevice {
public:
    // The script's start command prints port, user and password separated by whitespace. If it
    // prints nothing, the extractions leave the strings empty without throwing, and up() tells the
    // caller. A sudo value becomes an environment assignment for that one command, so "password"
    // yields "SUDO=password <script> start openssh <state>".
    FileDevice(const std::string& kind, const fs::path& state, const std::string& sudo = "") : state_(state) {
        const std::string env = sudo.empty() ? "" : "SUDO=" + sudo + " ";
        std::istringstream endpoint(test::shell(env + ORVO_FILE_SERVERS_SCRIPT " start " + kind + " " + state.string()));
        endpoint >> port_ >> user_ >> pass_;
    }
    // The stop command finds its server by the state folder, so that folder has to outlive this
    // object; the suites below destroy their devices before the temporary folder that holds them.
    ~FileDevice() { test::shell(ORVO_FILE_SERVERS_SCRIPT " stop " + state_.string() + " >/dev/null 2>&1"); }
    // The user is the second word read, so a non-empty one means that the port was read too.
    bool up() const { return !user_.empty(); }
    // Why it is not up, with the server's log where it got that far.
    std::string failure() const {
        // A start that fails early leaves no log, and only then does the message go without one.
        const fs::path log = state_ / "server.log";
        return "the file device (" + state_.filename().string() + ") did not start" +
               (fs::exists(log) ? "; its log:\n" + test::read_file(log) : std::string());
    }
    const std::string& port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& pass() const { return pass_; }
    // The servers run on the test's own machine, so the device's home is also a local path. Cases
    // prepare and inspect the device's files through it directly, without going through the
    // commands under test.
    fs::path home() const { return fs::path("/home") / user_; }

private:
    fs::path state_;
    std::string port_, user_, pass_;
};

// The same size and seed give the same bytes, so a case can build its expected contents again
// instead of keeping them. The bytes take any value, so longer texts hold NULs, newlines and
// invalid UTF-8.
std::string bytes_of(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (auto& c : text) c = static_cast<char>(random());
    return text;
}

// This is the program's own hash class: comparing its result with an outcome's sha256 shows that
// the right bytes were hashed, not that the algorithm is right.
std::string sha256_of(std::string_view bytes) {
    commands::Sha256 hash;
    hash.add(bytes);
    return hash.hex();
}

// The temporary stream is closed at the end of the statement, so the file is complete on disk when
// the next line of a case reads, owns or transfers it. An existing file is truncated, and a
// symbolic link is followed.
void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Partial files the transfers leave, anywhere below `folder`.
std::vector<std::string> partial_files(const fs::path& folder) {
    // The iterator throws when the folder does not exist, so callers pass one that does. It does
    // not follow links to folders, which keeps the looping links of some cases from trapping it.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find("orvo-part") != std::string::npos) found.push_back(entry.path());
    return found;
}

// One suite runs the cases for every kind, so the servers are kept in a map and shared, while each
// case gets a connection, a local folder and a numbered folder in the device's home of its own.
// Cases act through pull() and push(), which go through state_, and check the result on disk;
// TearDown then looks for partial files on both sides.
class Files : public ::testing::TestWithParam<std::string> {
protected:
    static void TearDownTestSuite() {
        // The devices go first: their destructors run the stop command on state folders that lie
        // inside the temporary folder, which the next line deletes.
        devices().clear();
        folder().reset();
    }
    void SetUp() override {
        if (::geteuid() != 0) {
            // Both FAIL and GTEST_SKIP return from SetUp, and the case's body is then not run.
            // TearDown still is, and it recognises this by an empty work_.
            if (test::servers_required()) FAIL() << "Debian's servers need root, and this run must start them";
            GTEST_SKIP() << "Debian's servers need root";
        }
        // Set before the connect below, so that what the program keeps under the user's data
        // folder lands in this case's temporary folder instead of the real one.
        env_.set("XDG_DATA_HOME", (data_.path() / "data").c_str());
        fs::create_directories(local());
        const auto answer = commands::connect(state_, "127.0.0.1", device().port(), device().user(), device().pass());
        ASSERT_TRUE(answer.has_value()) << answer.error().text();
        // Assigned only once the connection stands, since a non-empty work_ tells TearDown that
        // there is something to check and remove. The number keeps cases apart in a home that
        // outlives them.
        work_ = device().home() / ("case-" + std::to_string(++cases_));
        fs::create_directories(work_);
        // The test runs as root, so the new folder is root's; without this the device's user could
        // not create files in it and the pushes would be refused.
        own(work_);
    }
    void TearDown() override {
        if (!work_.empty()) {
            // This holds for each case, the failing transfers included, and has to come before the
            // removal of work_, which would take the evidence along.
            EXPECT_EQ(partial_files(work_), std::vector<std::string>{});
            EXPECT_EQ(partial_files(local()), std::vector<std::string>{});
            fs::remove_all(work_);
        }
    }

    // Starts the kind's server at its first use and returns the same one afterwards. One that
    // failed to start stays in the map and is not tried again, so each later case of that kind
    // reports the failure at once instead of waiting for another start.
    const FileDevice& device() {
        auto& running = devices()[GetParam()];
        if (!running) {
            if (!folder()) folder() = std::make_unique<test::TempDir>();
            running = std::make_unique<FileDevice>(GetParam(), folder()->path() / GetParam());
        }
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one. SetUp then stops at its own assertion on the
        // connect.
        EXPECT_TRUE(running->up()) << GetParam() << " did not start";
        return *running;
    }
    // The method each device's files move by when none is asked for, and its listing's.
    std::string transfer_method() const {
        // Both "no-sftp-no-scp" and "busybox" end at the last branch.
        return GetParam() == "openssh" ? "sftp" : GetParam() == "no-sftp" ? "scp" : "shell";
    }
    // "no-sftp" differs from transfer_method() here: it moves files by SCP, but SCP has no
    // listing, so the shell lists.
    std::string list_method() const { return GetParam() == "openssh" ? "sftp" : "shell"; }

    // A path or a file on the device, owned by its user.
    void own(const fs::path& path) {
        // The device's user is an account of this machine, so the local user database knows its
        // ids.
        const passwd* user = ::getpwnam(device().user().c_str());
        ASSERT_NE(user, nullptr);
        // lchown changes a link itself and not what it points to. The assertions end only this
        // helper; the calling case runs on with the failure recorded.
        ASSERT_EQ(::lchown(path.c_str(), user->pw_uid, user->pw_gid), 0);
    }
    // The mode is set last, after writing and handing over, so neither the test's umask nor the
    // change of owner can alter it. A name may hold a subfolder, as in "logs/random.log", which
    // has to exist already.
    fs::path remote_file(const std::string& name, std::string_view bytes, unsigned mode = 0644) {
        const fs::path path = work_ / name;
        write_bytes(path, bytes);
        own(path);
        fs::permissions(path, static_cast<fs::perms>(mode));
        return path;
    }
    fs::path local() const { return data_.path() / "local"; }

    std::expected<commands::PullOutcome, CommandError> pull(const std::string& remote, const fs::path& to,
                                                            const std::string& method = "", const LiveText& live = {}) {
        // An empty method leaves the choice to the program. The "false" asks for no root rights;
        // AsRoot below passes "true" in that place.
        return commands::pull_file(state_, remote, to.string(), method, "false", live);
    }
    std::expected<commands::PullOutcome, CommandError> push(const fs::path& from, const std::string& remote,
                                                            bool replace = false, const std::string& method = "",
                                                            const LiveText& live = {}) {
        // The two flags travel as text and stand side by side: replace first, then root rights.
        return commands::push_file(state_, from.string(), remote, method, replace ? "true" : "false", "false", live);
    }
    // Folds both outcomes into one string, so a single comparison covers them and an unexpected
    // success shows as "(success)" in the failure message. The parameter is generic because pulls,
    // pushes and listings return different types.
    std::string error_of(const auto& answer) { return answer ? std::string("(success)") : answer.error().text(); }

    test::TempDir data_;
    test::ScopedEnv env_;
    AppState state_;
    fs::path work_;
    // Static because googletest builds a new fixture object for each case; an ordinary member
    // would start at 0 every time and the folder names would repeat.
    static inline int cases_ = 0;

private:
    // TearDownTestSuite empties this map, so the servers are stopped at the end of the suite and
    // not during the destruction of statics at exit, when the order would matter.
    static std::map<std::string, std::unique_ptr<FileDevice>>& devices() {
        static std::map<std::string, std::unique_ptr<FileDevice>> started;
        return started;
    }
    static std::unique_ptr<test::TempDir>& folder() {
        static std::unique_ptr<test::TempDir> state;
        return state;
    }
};

INSTANTIATE_TEST_SUITE_P(Devices, Files, ::testing::ValuesIn(kDevices),
                         [](const auto& param) {
                             std::string name = param.param;
                             // Names of parameterised tests may hold only letters, digits and
                             // underscores, so the dashes go: "no-sftp-no-scp" becomes
                             // "nosftpnoscp".
                             std::erase(name, '-');
                             return name;
                         });

// Names the device's shell must never interpret, and sizes from none to several pieces.
TEST_P(Files, PushAndPullKeepEveryByteOfAwkwardNamesByTheDevicesMethod) {
    // The first size, 5 MiB and 17 bytes, ends off any round piece boundary. The quotes, the
    // command substitution and the backticks would run or break if a name reached the shell
    // unquoted, and the leading dash would be read as an option.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"plain.txt", 5 * 1024 * 1024 + 17},
        {"with space 'single' \"double\" $(touch pwned) `x` ;*", 1000},
        {"-leading-dash", 3},
        {"new\nline", 10},
        {std::string("not utf-8 \xff\xfe"), 70000},
        {"empty", 0},
    };
    for (const auto& [name, size] : cases) {
        SCOPED_TRACE(commands::escape_name(name));
        // The size also serves as the seed, so the contents differ from round to round and a stale
        // "source" or "back" cannot pass for the current one.
        const std::string bytes = bytes_of(size, static_cast<unsigned>(size));
        const fs::path source = local() / "source";
        write_bytes(source, bytes);
        // The commands take paths in the escaped form, so the bytes 0xFF 0xFE of the fifth name
        // are passed as the text \xFF\xFE.
        const std::string remote = commands::escape_name((work_ / name).string());

        auto pushed = push(source, remote);
        ASSERT_TRUE(pushed.has_value()) << pushed.error().text();
        EXPECT_EQ(pushed->method, transfer_method());
        EXPECT_EQ(pushed->bytes, size);
        EXPECT_EQ(pushed->sha256, sha256_of(bytes));
        EXPECT_TRUE(pushed->device_checked);
        // Read straight from the device's disk. Comparing only what a later pull brings back would
        // miss damage that push and pull undo for each other.
        EXPECT_EQ(test::read_file(work_ / name), bytes);
        // There was no earlier file whose mode could be kept, so the new one gets 0644; the
        // replacing case below covers the other way.
        EXPECT_EQ(fs::status(work_ / name).permissions(), static_cast<fs::perms>(0644));

        // The same local name serves every round, so from the second round on the pull also has to
        // replace an existing local file, which it does without being asked to.
        const fs::path back = local() / "back";
        auto pulled = pull(remote, back);
        ASSERT_TRUE(pulled.has_value()) << pulled.error().text();
        EXPECT_EQ(pulled->method, transfer_method());
        EXPECT_EQ(pulled->sha256, sha256_of(bytes));
        EXPECT_TRUE(pulled->device_checked);
        EXPECT_EQ(test::read_file(back), bytes);
    }
    // A command smuggled in by a name would create the file in the shell's working directory,
    // which may be the case's folder or the user's home, so both are looked at.
    EXPECT_FALSE(fs::exists(work_ / "pwned"));
    EXPECT_FALSE(fs::exists(device().home() / "pwned"));
}

// The folder holds one entry of each type plus a hidden file, a name that is not UTF-8 and two
// links pointing at each other. A listing that followed links would fail on the loop or report
// "link" as a file of 5 bytes.
TEST_P(Files, ListingShowsTypesSizesModesAndLinksWithoutFollowingThem) {
    remote_file("config.txt", "12345", 0640);
    remote_file(std::string("bad \xff name"), "x");
    fs::create_directory(work_ / "folder");
    fs::create_symlink("config.txt", work_ / "link");
    fs::create_symlink("loop-b", work_ / "loop-a");
    fs::create_symlink("loop-a", work_ / "loop-b");
    ASSERT_EQ(::mkfifo((work_ / "fifo").c_str(), 0600), 0);
    remote_file(".hidden", "");
    // The expected time is taken from the file system itself, so the comparison below also shows
    // that the listing reports seconds since the epoch, whatever time format the device's tools
    // print.
    struct stat info {};
    ::stat((work_ / "config.txt").c_str(), &info);

    // The empty method takes the device's own choice, the second round forces the shell. On
    // "openssh" this runs the same expectations against SFTP and the shell, which therefore have
    // to agree.
    for (const std::string& method : {std::string(), std::string("shell")}) {
        SCOPED_TRACE("method '" + method + "'");
        auto listed = commands::list_remote_files(state_, commands::escape_name(work_.string()), method);
        ASSERT_TRUE(listed.has_value()) << listed.error().text();
        EXPECT_EQ(listed->method, method.empty() ? list_method() : method);
        std::map<std::string, RemoteEntry> by_name;
        // The order of a listing is left open; the map sorts by name, so the names can be compared
        // with one fixed list.
        for (const auto& entry : listed->entries) by_name[entry.name] = entry;
        std::vector<std::string> names;
        for (const auto& [name, entry] : by_name) names.push_back(commands::escape_name(name));
        // The list is exact: the hidden file appears, while "." and ".." do not. Entries carry the
        // raw bytes of a name and are escaped only here, for comparison.
        EXPECT_EQ(names, (std::vector<std::string>{".hidden", "bad \\xFF name", "config.txt", "fifo", "folder", "link",
                                                   "loop-a", "loop-b"}));
        EXPECT_EQ(by_name["config.txt"].type, RemoteType::file);
        EXPECT_EQ(by_name["config.txt"].size, 5u);
        // Only the permission bits are expected, without the file type bits that st_mode carries
        // above them.
        EXPECT_EQ(by_name["config.txt"].mode, 0640u);
        EXPECT_EQ(by_name["config.txt"].mtime, info.st_mtime);
        EXPECT_EQ(by_name["folder"].type, RemoteType::folder);
        EXPECT_EQ(by_name["fifo"].type, RemoteType::other);
        EXPECT_EQ(by_name["link"].type, RemoteType::link);
        // The target is the text stored in the link, relative as it was written, not a resolved
        // path.
        EXPECT_EQ(by_name["link"].target, "config.txt");
        EXPECT_EQ(by_name["loop-a"].type, RemoteType::link);
        EXPECT_EQ(by_name["loop-a"].target, "loop-b");
    }
    // The escaped name of a listing reaches the file.
    auto pulled = pull(commands::escape_name((work_ / "bad \xff name").string()), local() / "bad");
    ASSERT_TRUE(pulled.has_value()) << pulled.error().text();
    EXPECT_EQ(test::read_file(local() / "bad"), "x");
}

TEST_P(Files, EachMethodCanBeForcedWhereTheDeviceHasIt) {
    const std::string bytes = bytes_of(300000, 7);
    write_bytes(local() / "source", bytes);
    // These two flags state what each kind offers: SFTP on "openssh" alone, SCP there and on
    // "no-sftp", and the shell everywhere.
    const bool sftp = GetParam() == "openssh";
    const bool scp = sftp || GetParam() == "no-sftp";
    for (const auto& [method, there] : std::vector<std::pair<std::string, bool>>{{"sftp", sftp}, {"scp", scp}, {"shell", true}}) {
        SCOPED_TRACE(method);
        // Each method gets its own target, since a push without replace would be refused at a file
        // that an earlier round had left.
        const std::string remote = (work_ / ("by-" + method)).string();
        auto pushed = push(local() / "source", remote, false, method);
        auto pulled = pull(remote, local() / ("by-" + method), method);
        if (!there) {
            const std::string prefix(method == "sftp" ? texts::kNoSftp : texts::kNoScp);
            EXPECT_TRUE(error_of(pushed).starts_with(prefix)) << error_of(pushed);
            // The refused push created no file, so the pull may fail on the missing file before it
            // gets to the missing method. Either answer is accepted.
            EXPECT_TRUE(error_of(pulled).starts_with(prefix) || error_of(pulled).starts_with("Cannot pull")) << error_of(pulled);
            continue;
        }
        ASSERT_TRUE(pushed.has_value()) << pushed.error().text();
        EXPECT_EQ(pushed->method, method);
        ASSERT_TRUE(pulled.has_value()) << pulled.error().text();
        EXPECT_EQ(pulled->method, method);
        EXPECT_EQ(test::read_file(local() / ("by-" + method)), bytes);
    }
    // "scp" is a known method that cannot list, "ftp" is no method at all, and the two get
    // different errors. The first holds even on the devices that have no scp.
    EXPECT_EQ(error_of(commands::list_remote_files(state_, work_.string(), "scp")), texts::kScpCannotList);
    EXPECT_EQ(error_of(commands::list_remote_files(state_, work_.string(), "ftp")),
              std::string(texts::kUnknownMethod) + "ftp" + std::string(texts::kUnknownMethodSuffix));
}

TEST_P(Files, ReplacingAsksFirstAndKeepsTheMode) {
    // 0640 differs from the 0644 that a new file gets, so the last check can tell a kept mode from
    // a default one.
    const fs::path target = remote_file("app.conf", "old", 0640);
    write_bytes(local() / "new.conf", "new contents");
    EXPECT_EQ(error_of(push(local() / "new.conf", target.string())),
              std::string(texts::kCannotPush) + target.string() + std::string(texts::kRemoteExists));
    // The refusal must come before anything is written to the target.
    EXPECT_EQ(test::read_file(target), "old");
    auto pushed = push(local() / "new.conf", target.string(), true);
    ASSERT_TRUE(pushed.has_value()) << pushed.error().text();
    EXPECT_EQ(test::read_file(target), "new contents");
    EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0640));
}

// Each bad input answers a clear error and leaves nothing behind on either side.
TEST_P(Files, BadInputsAnswerTheDevicesWordsAndKeepNothing) {
    remote_file("secret", "root only", 0600);
    // remote_file() gave the file to the device's user, so it is handed back to root here. With
    // mode 0600 the user can then see that it exists but cannot read it.
    ASSERT_EQ(::chown((work_ / "secret").c_str(), 0, 0), 0);
    fs::create_directory(work_ / "folder");
    fs::create_directory(work_ / "locked");  // root's, so the user cannot write into it
    fs::create_symlink("loop-b", work_ / "loop-a");
    fs::create_symlink("loop-a", work_ / "loop-b");
    const std::string w = work_.string();
    // OpenSSH's sftp-server answers a link loop with its code for a missing file.
    const std::string loop = GetParam() == "openssh" ? "No such file or directory" : "Too many levels of symbolic links";
    write_bytes(local() / "source", "data");

    // All the pulls aim at the same "out", so the single check after them covers every one.
    EXPECT_EQ(error_of(pull(w + "/missing", local() / "out")), "Cannot pull " + w + "/missing: No such file or directory");
    EXPECT_EQ(error_of(pull(w + "/folder", local() / "out")),
              "Cannot pull " + w + "/folder: it is a folder (pull it into a file named .tar.gz)");
    EXPECT_EQ(error_of(pull(w + "/secret", local() / "out")), "Cannot pull " + w + "/secret: Permission denied");
    EXPECT_EQ(error_of(pull(w + "/loop-a", local() / "out")), "Cannot pull " + w + "/loop-a: " + loop);
    EXPECT_EQ(error_of(commands::list_remote_files(state_, w + "/missing", "")),
              "Cannot list " + w + "/missing: No such file or directory");
    EXPECT_EQ(error_of(commands::list_remote_files(state_, w + "/loop-a", "")), "Cannot list " + w + "/loop-a: " + loop);
    EXPECT_FALSE(fs::exists(local() / "out"));

    EXPECT_EQ(error_of(push(local() / "source", w + "/folder")), "Cannot push to " + w + "/folder: it is a folder");
    EXPECT_EQ(error_of(push(local() / "source", w + "/locked/x")), "Cannot push to " + w + "/locked/x: Permission denied");
    EXPECT_EQ(error_of(push(local() / "source", w + "/missing/x")),
              "Cannot push to " + w + "/missing/x: No such file or directory");
    // The missing file is the local one here, so the error says "Cannot read" with the local path
    // instead of blaming the device.
    EXPECT_EQ(error_of(push(local() / "missing", w + "/x")),
              "Cannot read " + (local() / "missing").string() + ": No such file or directory");
    // The counterpart to the refusals: the same source goes through to a free name in the same
    // user's folder, so it was the targets above that were at fault.
    EXPECT_EQ(error_of(push(local() / "source", w + "/x", false, "", {})), "(success)");
    // "y" does not exist yet, so nothing but the flag's text can cause the error: replace takes
    // "true" or "false", and "yes" is refused instead of being read as either.
    EXPECT_EQ(error_of(commands::push_file(state_, (local() / "source").string(), w + "/y", "", "yes")), texts::kBadReplace);
}

// A file, and a folder packed on the way, larger than the local disk: the error names the
// full disk and the disk is left as it was.
TEST_P(Files, AFullLocalDiskKeepsNothing) {
    const fs::path small = local() / "small";
    fs::create_directories(small);
    // A tmpfs of 1 MiB stands in for the full disk, so the 3 MiB files cannot fit and the
    // machine's real disk is not filled. Mounting it needs root, which SetUp has made sure of.
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    remote_file("big", bytes_of(3 * 1024 * 1024, 3));
    fs::create_directories(work_ / "logs");
    own(work_ / "logs");
    // Random bytes hardly compress, so the packed folder stays near 3 MiB and overflows the disk
    // too; repetitive text might have shrunk to fit.
    remote_file("logs/random.log", bytes_of(3 * 1024 * 1024, 4));
    for (const auto& [remote, name] : std::vector<std::pair<std::string, std::string>>{{"big", "big"}, {"logs", "logs.tar.gz"}}) {
        SCOPED_TRACE(name);
        const std::string error = error_of(pull((work_ / remote).string(), small / name));
        // The error names the file that was asked for, not the partial file that was being
        // written.
        EXPECT_EQ(error, "Cannot write " + (small / name).string() + ": No space left on device");
        // Looked at while the tmpfs is still mounted, since unmounting would hide anything left on
        // it. It also means that the second round starts with the whole 1 MiB free.
        EXPECT_TRUE(fs::is_empty(small));
    }
    ::umount(small.c_str());
}

// A writer on the device appends to the file for as long as the pull runs: what arrives is
// not the file the device had when the pull began, so nothing is kept; once the file is
// still, the same pull succeeds on the same session.
TEST_P(Files, AFileThatGrowsWhileItIsPulledIsNotKept) {
    const fs::path growing = remote_file("growing.log", bytes_of(8 * 1024 * 1024, 8));
    // With sh -c, the first argument after the script becomes $0, so the path reaches the loop as
    // an argument and needs no quoting in the script text.
    const std::string loop = "while :; do echo x >> \"$0\"; done";
    const char* argv[] = {"/bin/sh", "-c", loop.c_str(), growing.c_str(), nullptr};
    pid_t writer = -1;
    ASSERT_EQ(::posix_spawn(&writer, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Polls up to 500 times at 10 ms, about 5 s, then measures once more for the answer. Waiting
    // for the first growth makes sure that the writer is at work before the pull starts.
    const auto grown_past = [&](std::uintmax_t size) {
        for (int i = 0; i < 500 && fs::file_size(growing) <= size; ++i) ::usleep(10000);
        return fs::file_size(growing) > size;
    };
    const bool writing = grown_past(8 * 1024 * 1024);
    // The result is only stored here. The writer is stopped and reaped before the first assertion,
    // because a failing ASSERT returns and would leave the loop appending.
    const std::string error = error_of(pull(growing.string(), local() / "grown"));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ASSERT_TRUE(writing) << "the writer never appended";

    const std::string prefix = "Cannot pull " + growing.string();
    // Which check notices the growth depends on timing: the file may be seen to have changed, or
    // the device's hash may cover more bytes than arrived. Both count.
    EXPECT_TRUE(error.starts_with(prefix + std::string(texts::kChangedWhileMoved)) ||
                error.starts_with(prefix + std::string(texts::kChecksumMismatch)))
        << error;
    EXPECT_FALSE(fs::exists(local() / "grown"));
    auto pulled = pull(growing.string(), local() / "grown");
    ASSERT_TRUE(pulled.has_value()) << pulled.error().text();
    EXPECT_EQ(test::read_file(local() / "grown"), test::read_file(growing));
}

// sha256sum says nothing until it has read the whole file: the device is given time by the
// file's size, beyond the silence limit of the transfer itself.
TEST_P(Files, ASlowChecksumOnTheDeviceIsWaitedFor) {
    if (GetParam() != "busybox") return;  // the one device whose tools a test can replace
    // The folder holds the tools that this device's user can reach, as links to /bin/busybox; the
    // end of the case puts this one back in the same form.
    const fs::path tool = fs::path("/var/tmp") / ("orvo-busybox-" + device().user()) / "sha256sum";
    // The link has to go before the write: writing through it would overwrite /bin/busybox itself.
    // The script then calls /bin/busybox by its full path, so it does not find itself again.
    fs::remove(tool);
    write_bytes(tool, "#!/bin/busybox sh\nsleep 3\nexec /bin/busybox sha256sum \"$@\"\n");
    fs::permissions(tool, static_cast<fs::perms>(0755));
    const std::string bytes = bytes_of(64 * 1024 * 1024, 6);
    remote_file("big", bytes);
    write_bytes(local() / "up", bytes);
    // 2.5 s is less than the script's sleep of 3 s, so a checksum held to the transfer's silence
    // limit would time out. Both transfers pass only if the hash gets a longer limit of its own.
    const std::chrono::milliseconds silence(2500);
    auto pulled = commands::pull_file(state_, (work_ / "big").string(), (local() / "big").string(), "", "false", {}, silence);
    auto pushed = commands::push_file(state_, (local() / "up").string(), (work_ / "up").string(), "", "false", "false", {}, silence);
    // The real tool is restored before the assertions, since the device is shared with later cases
    // and a failing ASSERT would skip the repair.
    fs::remove(tool);
    fs::create_symlink("/bin/busybox", tool);
    ASSERT_TRUE(pulled.has_value()) << pulled.error().text();
    EXPECT_TRUE(pulled->device_checked);
    ASSERT_TRUE(pushed.has_value()) << pushed.error().text();
    EXPECT_TRUE(pushed->device_checked);
    EXPECT_EQ(test::read_file(work_ / "up"), bytes);
}

// A push by SFTP has the device hash the file while it grows, a stretch at a time, into one
// SHA-256. A reader that disagrees with the bytes sent, or a device without dd, leaves the
// answer to the whole file hashed afterwards.
TEST_P(Files, TheDeviceHashesAGrowingFileByStretchesOrElseWhole) {
    const std::string bytes = bytes_of(21 * 1024 * 1024 + 4321, 21);
    const std::string right = sha256_of(bytes);
    const bool busybox = GetParam() == "busybox";
    const fs::path dd = fs::path("/var/tmp") / ("orvo-busybox-" + device().user()) / "dd";
    // `ours` is the hash that the sender claims for its bytes, and `from_reader` says whether the
    // hash gathered while the file grew is expected to be the one that settles the answer.
    struct Case {
        std::string name;
        std::string ours;
        bool without_dd;
        bool from_reader;
    };
    const std::vector<Case> cases = {
        {"agrees", right, false, true},
        {"disagrees", std::string(64, '0'), false, false},
        {"no dd", right, true, false},
    };
    // The lock is held to the end of the case, because the shell below works on the raw session
    // directly and nothing else may use that session meanwhile.
    auto guard = state_.lock();
    ASSERT_TRUE(guard.has_value());
    const commands::DeviceShell shell((*guard)->session->raw(), nullptr);
    for (const auto& c : cases) {
        if (c.without_dd && !busybox) continue;  // the one device whose tools a test can take away
        SCOPED_TRACE(c.name);
        // Taken away before the GrowingChecksum is made, so the object finds the device without
        // the tool from its start.
        if (c.without_dd) fs::remove(dd);
        const fs::path file = remote_file("growing " + c.name, "");
        commands::GrowingChecksum device(shell, file.string());
        std::size_t at = 0;
        // The steps cross round sizes unevenly, and 0 stands for the rest. The file reaches
        // 9437191, 13631495, 22020104 and finally 22024417 bytes, so the last step adds 4313.
        for (const std::size_t step : {9u * 1024 * 1024 + 7, 4u * 1024 * 1024, 8u * 1024 * 1024 + 1, 0u}) {
            const std::size_t n = step == 0 ? bytes.size() - at : step;
            // The stream is opened for appending and closed within the statement, so the bytes are
            // in the file before written() announces them.
            std::ofstream(file, std::ios::binary | std::ios::app).write(bytes.data() + at, static_cast<std::streamsize>(n));
            // The argument is the file's new total length, not the size of this step; the
            // assignment advances `at` and passes its new value in one go.
            device.written(at += n);
        }
        auto theirs = device.result(bytes.size(), c.ours);
        // Put back before the assertions for the same reason as any borrowed tool: the next case
        // uses the same device.
        if (c.without_dd) fs::create_symlink("/bin/busybox", dd);
        ASSERT_TRUE(theirs.has_value()) << theirs.error().text;
        // The file's true hash is expected in each case, even where the sender's claim is wrong:
        // result() reports what the device has and does not echo the claim.
        EXPECT_EQ(*theirs, std::optional<std::string>(right));
        // The hash is the same either way, so only this tells whether the growing reader gave it
        // or the whole file had to be hashed afterwards.
        EXPECT_EQ(device.read_back_agreed(), c.from_reader);
    }
}

// Abort mid-way: nothing is kept on either side, and the session goes on.
TEST_P(Files, AbortStopsATransferMidWayAndTheSessionGoesOn) {
    // 48 MiB keeps the transfer going well past its first progress event, so the cancel arrives
    // while data is still moving.
    const std::string bytes = bytes_of(48 * 1024 * 1024, 11);
    remote_file("big", bytes);
    write_bytes(local() / "big", bytes);
    std::vector<json> events;
    // The cancel is sent from inside the progress callback, that is, while the transfer is under
    // way, so it has to work without waiting for the transfer to finish. Each event that still
    // arrives repeats it.
    const LiveText cancel_on_first = [&](std::string text) {
        events.push_back(json::parse(text));
        commands::cancel_ssh_command(state_);
    };
    EXPECT_EQ(error_of(pull((work_ / "big").string(), local() / "pulled", "", cancel_on_first)), texts::kTransferCancelled);
    EXPECT_FALSE(fs::exists(local() / "pulled"));
    EXPECT_EQ(error_of(push(local() / "big", (work_ / "pushed").string(), false, "", cancel_on_first)),
              texts::kTransferCancelled);
    EXPECT_FALSE(fs::exists(work_ / "pushed"));
    ASSERT_FALSE(events.empty());
    // The first event belongs to the pull and already carries the full size, although only part of
    // the file has moved.
    EXPECT_EQ(events.front()["total"], bytes.size());

    // Listed over the same connection, without a reconnect, which shows that the cancelled
    // transfers left the session usable.
    auto listed = commands::list_remote_files(state_, work_.string(), "");
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    EXPECT_EQ(listed->entries.size(), 1u);  // "big" alone
}

TEST_P(Files, ProgressComesAtMostTenTimesASecondAndEndsAtTheTotal) {
    const std::string bytes = bytes_of(24 * 1024 * 1024, 5);
    remote_file("big", bytes);
    std::vector<json> events;
    const auto started = std::chrono::steady_clock::now();
    auto pulled = pull((work_ / "big").string(), local() / "big", "", [&](std::string text) { events.push_back(json::parse(text)); });
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(pulled.has_value()) << pulled.error().text();
    ASSERT_FALSE(events.empty());
    // The division drops the remainder, and the 2 leaves room for a first and a closing event
    // outside the rhythm: a pull of 1.25 s may send 12 + 2 = 14 events.
    EXPECT_LE(events.size(), static_cast<std::size_t>(took / std::chrono::milliseconds(100)) + 2);
    // The whole object is compared, so the last event must report exactly the total and carry no
    // field besides these two.
    EXPECT_EQ(events.back(), (json{{"done", bytes.size()}, {"total", bytes.size()}}));
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i]["done"], events[i - 1]["done"]);
}

// A partial file that a dropped connection left is removed at the next connection.
TEST_P(Files, PartialFilesLeftByADroppedConnectionGoAtTheNextConnection) {
    const fs::path left = remote_file(".orvo-part-left", "half");
    // The leftover is filed under user, address and port, so that only a connection to this same
    // device removes it. The list lies in the case's own data folder, as XDG_DATA_HOME is set.
    commands::remember_leftover(device().user() + "@127.0.0.1:" + device().port(), left.string());
    const auto answer = commands::connect(state_, "127.0.0.1", device().port(), device().user(), device().pass());
    ASSERT_TRUE(answer.has_value()) << answer.error().text();
    // The file is gone by the time connect() returns; no further command is needed.
    EXPECT_FALSE(fs::exists(left));
}

TEST_P(Files, AFolderIsPulledAsATarGzCheckedWhole) {
    // The leading dash would make the folder's name look like an option to tar if it were passed
    // bare.
    fs::create_directories(work_ / "-logs" / "sub");
    remote_file("-logs/a.log", bytes_of(200000, 1));
    remote_file("-logs/sub/b 'q'.log", "b");
    // remote_file() hands over the files only; the two folders were created by root, and this
    // gives them to the user as well.
    test::shell("chown -R " + device().user() + " " + (work_ / "-logs").string());
    const fs::path archive = local() / "logs.tar.gz";
    auto pulled = pull((work_ / "-logs").string(), archive);
    ASSERT_TRUE(pulled.has_value()) << pulled.error().text();
    // Even the device with SFTP answers "shell" here, because a folder has to be packed by the
    // device's own tools.
    EXPECT_EQ(pulled->method, "shell");
    // The archive is made on the way, so the device has no file whose hash could be compared. The
    // sha256 below is that of the archive as it arrived.
    EXPECT_FALSE(pulled->device_checked);
    EXPECT_EQ(pulled->sha256, sha256_of(test::read_file(archive)));
    const fs::path out = local() / "out";
    fs::create_directories(out);
    // Unpacked by the system's tar, which checks the archive independently of the program's own
    // test of it.
    test::shell("tar -xzf " + archive.string() + " -C " + out.string());
    EXPECT_EQ(test::read_file(out / "-logs" / "a.log"), bytes_of(200000, 1));
    EXPECT_EQ(test::read_file(out / "-logs" / "sub" / "b 'q'.log"), "b");
    // Into a file not named .tar.gz, a folder is refused.
    EXPECT_EQ(error_of(pull((work_ / "-logs").string(), local() / "logs")),
              "Cannot pull " + (work_ / "-logs").string() + ": it is a folder (pull it into a file named .tar.gz)");
}

// A .tar.gz is complete when gzip's check and tar's end are both there.
TEST(TarGzCheck, ACompleteArchivePassesAndACutOrDamagedOneDoesNot) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "f");
    write_bytes(dir.path() / "f" / "data", bytes_of(100000, 9));
    test::shell("tar -czf " + (dir.path() / "a.tar.gz").string() + " -C " + dir.path().string() + " f");
    const std::string whole = test::read_file(dir.path() / "a.tar.gz");
    std::string flipped = whole;
    // One flipped bit in the middle lies in the compressed data and leaves the length unchanged,
    // so only the contents can give the damage away.
    flipped[flipped.size() / 2] ^= 0x40;
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"whole", whole, true},
        {"cut", whole.substr(0, whole.size() - 100), false},
        {"flipped", flipped, false},
        {"not gzip", "plain text", false},
        {"empty", "", false},
    };
    for (const auto& [label, bytes, good] : cases) {
        SCOPED_TRACE(label);
        commands::TarGzCheck check;
        bool fine = true;
        // Feeding 1000 bytes at a time makes the check carry its state over arbitrary cuts, as it
        // must with data from a network. The loop ends at the first error.
        for (std::size_t at = 0; at < bytes.size() && fine; at += 1000)
            fine = check.feed(std::string_view(bytes).substr(at, 1000)).has_value();
        // A cut archive may look right up to its last byte, so finish() has to decide. For the
        // empty input the loop does not run at all, and finish() alone must refuse it.
        if (fine) fine = check.finish().has_value();
        EXPECT_EQ(fine, good);
    }
    // gzip that is whole around a tar that is not: the tar's end is missing.
    test::shell("gzip -dc " + (dir.path() / "a.tar.gz").string() + " | head -c 1024 | gzip -c > " +
                (dir.path() / "half.tar.gz").string());
    // The 1024 bytes kept are two tar blocks of 512, the headers of the folder and of its file.
    // The gzip around them is whole, so feeding succeeds and only finish() can object.
    commands::TarGzCheck half;
    ASSERT_TRUE(half.feed(test::read_file(dir.path() / "half.tar.gz")).has_value());
    EXPECT_EQ(half.finish().error(), "tar: unexpected end of archive");
}

// As root, by sudo: one device whose sudo asks for the password, one whose sudo does not,
// and the BusyBox device, which has no sudo.
class AsRoot : public ::testing::Test {
protected:
    // Without root nothing is started and the pointers stay null; SetUp then skips or fails each
    // case before one is used.
    static void SetUpTestSuite() {
        if (::geteuid() != 0) return;
        folder_ = new test::TempDir();
        // The third argument sets how sudo behaves on the device. The two devices with sudo are of
        // different kinds, so the root path is tried both where SFTP exists and where it does not.
        asks_ = new FileDevice("openssh", folder_->path() / "asks", "password");
        free_ = new FileDevice("no-sftp", folder_->path() / "free", "nopasswd");
        none_ = new FileDevice("busybox", folder_->path() / "none");
    }
    static void TearDownTestSuite() {
        // The devices go before the folder that holds their state. Deleting a null pointer does
        // nothing, so this also fits a run that started no server.
        delete asks_;
        delete free_;
        delete none_;
        delete folder_;
    }
    void SetUp() override {
        if (::geteuid() != 0) {
            if (test::servers_required()) FAIL() << "Debian's servers need root, and this run must start them";
            GTEST_SKIP() << "Debian's servers need root";
        }
        env_.set("XDG_DATA_HOME", (data_.path() / "data").c_str());
        fs::create_directories(local());
        fs::create_directories(root_only());
        // The folder is closed to all but root, so the device's user cannot even look up a name in
        // it. The test itself is root and can still prepare and inspect the files.
        fs::permissions(root_only(), static_cast<fs::perms>(0700));
        write_bytes(root_only() / "secret", "root's own\n");
    }
    void TearDown() override { fs::remove_all(root_only()); }
    // A case may call this again for another device; the commands that follow then use the newer
    // session in state_.
    void connect(const FileDevice& device) {
        ASSERT_TRUE(device.up());
        const auto answer = commands::connect(state_, "127.0.0.1", device.port(), device.user(), device.pass());
        ASSERT_TRUE(answer.has_value()) << answer.error().text();
    }
    fs::path local() const { return data_.path() / "local"; }
    fs::path root_only() const { return data_.path() / "root-only"; }
    std::string error_of(const auto& answer) { return answer ? std::string("(success)") : answer.error().text(); }

    static inline test::TempDir* folder_ = nullptr;
    static inline FileDevice* asks_ = nullptr;
    static inline FileDevice* free_ = nullptr;
    static inline FileDevice* none_ = nullptr;
    test::TempDir data_;
    test::ScopedEnv env_;
    AppState state_;
};

TEST_F(AsRoot, PullPushAndListWhatTheUserCannotReachWithAndWithoutAPassword) {
    // The test's folder is root's (mode 0700 on the way): the user alone reaches nothing there.
    for (const FileDevice* device : {asks_, free_}) {
        SCOPED_TRACE(device == asks_ ? "sudo asks" : "NOPASSWD");
        connect(*device);
        const std::string secret = (root_only() / "secret").string();
        // The plain attempt comes first, to show that the success below is due to root rights and
        // not to an open path.
        EXPECT_TRUE(error_of(commands::pull_file(state_, secret, (local() / "s").string(), "", "false")).starts_with("Cannot pull"));
        auto pulled = commands::pull_file(state_, secret, (local() / "s").string(), "", "true");
        ASSERT_TRUE(pulled.has_value()) << pulled.error().text();
        // No method was asked for, yet it is the shell on both devices, even the one with SFTP:
        // root rights come through sudo, which needs a command to run.
        EXPECT_EQ(pulled->method, "shell");
        EXPECT_TRUE(pulled->device_checked);
        EXPECT_EQ(test::read_file(local() / "s"), "root's own\n");

        // The bytes reach the file exactly: no password line was taken for data.
        const std::string bytes = bytes_of(1024 * 1024, 4) + "\n" + device->pass() + "\n";
        // The data ends with the device's password on a line of its own, so a push that swallowed
        // or added such a line on its way through sudo would change the bytes.
        write_bytes(local() / "up", bytes);
        const std::string target = (root_only() / "pushed").string();
        auto pushed = commands::push_file(state_, (local() / "up").string(), target, "", "false", "true");
        ASSERT_TRUE(pushed.has_value()) << pushed.error().text();
        EXPECT_EQ(test::read_file(target), bytes);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        // The new file belongs to root, as it would if root had written it on the device.
        EXPECT_EQ(info.st_uid, 0u);

        auto listed = commands::list_remote_files(state_, root_only().string(), "", "true");
        ASSERT_TRUE(listed.has_value()) << listed.error().text();
        EXPECT_EQ(listed->method, "shell");
        // "secret" and "pushed", and nothing else.
        EXPECT_EQ(listed->entries.size(), 2u);
        EXPECT_EQ(partial_files(root_only()), std::vector<std::string>{});
        // Removed so that the second device meets the same folder: its push does not ask to
        // replace and would be refused at an existing file.
        fs::remove(target);
    }
    // SFTP logs in as the user and cannot go through sudo, so asking for it together with root
    // rights is refused by name instead of being switched silently to the shell.
    EXPECT_EQ(error_of(commands::pull_file(state_, "/etc/hostname", (local() / "h").string(), "sftp", "true")),
              std::string(texts::kRootByShell) + "sftp" + std::string(texts::kRootByShellSuffix));
}

TEST_F(AsRoot, AWrongPasswordIsTriedOnceAndADeviceWithoutSudoSaysSo) {
    connect(*asks_);
    // The device's password changes under the open session: sudo now refuses the old one.
    test::shell("echo '" + asks_->user() + ":changed-pw-9' | chpasswd");
    const std::string secret = (root_only() / "secret").string();
    // The program still holds the password that it logged in with, so that is what sudo is given,
    // and the error says that it was refused.
    EXPECT_EQ(error_of(commands::pull_file(state_, secret, (local() / "s").string(), "", "true")),
              "Cannot pull " + secret + ": " + std::string(texts::kSudoWrongPassword));
    // The device is shared by the suite and connect() logs in with pass(), so the old password has
    // to be back. The check above is an EXPECT, so this line runs even if it fails.
    test::shell("echo '" + asks_->user() + ":" + asks_->pass() + "' | chpasswd");
    EXPECT_FALSE(fs::exists(local() / "s"));

    connect(*none_);
    EXPECT_EQ(error_of(commands::pull_file(state_, secret, (local() / "s").string(), "", "true")),
              "Cannot pull " + secret + ": " + std::string(texts::kNoSudo));
}

// The connection drops mid-way (the simulated device's fault front before OpenSSH's sshd):
// nothing is kept locally; a partial file on the device is named and goes at the next connect.
class DroppedMidWay : public ::testing::Test {
protected:
    // The process id keeps two runs at the same time from switching each other's faults.
    static fs::path fault_file() { return fs::temp_directory_path() / ("orvo-file-faults-" + std::to_string(::getpid())); }
    static void set_fault(const std::string& mode) { std::ofstream(fault_file()) << mode << "\n"; }
    // The client talks to the front, which passes the traffic on to sshd. sshd therefore starts
    // first, as the front needs its port; if it does not come up, the reason is kept for SetUp and
    // front_ stays null.
    static void SetUpTestSuite() {
        if (::geteuid() != 0) return;
        folder_ = new test::TempDir();
        server_ = new FileDevice("openssh", folder_->path() / "server");
        if (!server_->up()) {
            unavailable_ = server_->failure();
            return;
        }
        fs::create_directories(folder_->path() / "sandbox");
        front_ = new test::Device({folder_->path() / "sandbox", folder_->path() / "front_key", "ecdsa-sha2-nistp256", 0,
                                   {{"ORVO_DEVICE_FAULT_FILE", fault_file().string()},
                                    {"ORVO_DEVICE_UPSTREAM", server_->port()}}});
    }
    static void TearDownTestSuite() {
        // Taken down from the client's end: the front before the server it forwards to, and last
        // the folder that holds the files of both.
        delete front_;
        delete server_;
        delete folder_;
        // Cleared because SetUp judges by front_ and unavailable_; if the suite is repeated in the
        // same process, old values must not pass for running servers.
        front_ = nullptr;
        server_ = nullptr;
        folder_ = nullptr;
        unavailable_.clear();
        fs::remove(fault_file());
    }
    void SetUp() override {
        if (!front_) {
            const std::string why = unavailable_.empty() ? "Debian's servers need root" : unavailable_;
            // A run that must start the servers fails with the reason; only a developer's run
            // without root skips, and ctest counts the skip.
            if (test::servers_required()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        // Faults are switched off before the login, since a case may have ended with one still
        // set.
        set_fault("");
        env_.set("XDG_DATA_HOME", (data_.path() / "data").c_str());
        fs::create_directories(local());
        connect();
    }
    // The port is the front's, while user and password are those of the sshd behind it. Cases call
    // this again after a drop to open a new connection.
    void connect() {
        const auto answer = commands::connect(state_, "127.0.0.1", front_->port_text(), server_->user(), server_->pass());
        ASSERT_TRUE(answer.has_value()) << answer.error().text();
    }
    fs::path local() const { return data_.path() / "local"; }
    fs::path home() const { return server_->home(); }

    static inline test::TempDir* folder_ = nullptr;
    static inline FileDevice* server_ = nullptr;
    static inline test::Device* front_ = nullptr;
    static inline std::string unavailable_;
    test::TempDir data_;
    test::ScopedEnv env_;
    AppState state_;
};

TEST_F(DroppedMidWay, APullKeepsNothingAndTheNextConnectionWorks) {
    write_bytes(home() / "big", bytes_of(8 * 1024 * 1024, 2));
    // The file was written by root; the device's user gets it so that the pull meets no trouble
    // but the fault.
    test::shell("chown " + server_->user() + " " + (home() / "big").string());
    // Set only now, after the login, so that the drop hits the transfer and not the connection's
    // start.
    set_fault("drop");
    const auto pulled = commands::pull_file(state_, (home() / "big").string(), (local() / "big").string(), "", "false");
    ASSERT_FALSE(pulled.has_value());
    EXPECT_TRUE(pulled.error().text().starts_with("Cannot pull " + (home() / "big").string() + ": ")) << pulled.error().text();
    // The whole local folder is checked, so a partial file under some other name would be noticed
    // as well.
    EXPECT_TRUE(fs::is_empty(local()));
    // The fault has to be off before the reconnect, or the new connection would meet it too.
    set_fault("");
    connect();
    EXPECT_TRUE(commands::list_remote_files(state_, home().string(), "", "false").has_value());
}

TEST_F(DroppedMidWay, APushNamesItsPartialFileWhichGoesAtTheNextConnection) {
    write_bytes(local() / "big", bytes_of(8 * 1024 * 1024, 3));
    // SFTP and the shell write the device's file in different ways, and both have to report and
    // clean up in the same manner.
    for (const std::string method : {"sftp", "shell"}) {
        SCOPED_TRACE(method);
        set_fault("drop-in");
        const auto pushed = commands::push_file(state_, (local() / "big").string(), (home() / "pushed").string(), method,
                                                "false", "false");
        ASSERT_FALSE(pushed.has_value());
        const std::string error = pushed.error().text();
        EXPECT_TRUE(error.starts_with("Cannot push to " + (home() / "pushed").string() + ": ")) << error;
        // The error gives the full path of the partial file, because after a drop the program can
        // no longer remove it and the user may want to.
        EXPECT_NE(error.find(std::string(texts::kLeftOnDevice) + (home() / ".orvo-part-").string()), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with(texts::kLeftOnDeviceSuffix)) << error;
        // Exactly one, which in the second round also shows that the first round's file was
        // removed.
        EXPECT_EQ(partial_files(home()).size(), 1u);
        // The bytes go to the partial name first, so a push that breaks off does not leave a
        // shortened file under the name that was asked for.
        EXPECT_FALSE(fs::exists(home() / "pushed"));
        set_fault("");
        connect();
        EXPECT_EQ(partial_files(home()), std::vector<std::string>{});
    }
}

TEST(FileNames, BytesThatAreNotUtf8AndBackslashesAreEscapedBothWays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain/ü.txt", "plain/ü.txt"},
        {"a\\b", "a\\\\b"},
        {std::string("\xff\xfe"), "\\xFF\\xFE"},
        {std::string("half \xc3"), "half \\xC3"},
        {"new\nline", "new\nline"},
    };
    for (const auto& [bytes, text] : cases) {
        // Valid UTF-8 and even a newline pass unchanged; only a backslash and bytes outside UTF-8
        // are escaped. The lone 0xC3 starts a two-byte character that does not follow, so it
        // becomes \xC3.
        EXPECT_EQ(commands::escape_name(bytes), text);
        EXPECT_EQ(commands::unescape_path(text).value(), bytes);
    }
    // A backslash that starts no escape is itself, as typed.
    EXPECT_EQ(commands::unescape_path("C:\\files\\x4").value(), "C:\\files\\x4");
    // Unescaping accepts more than escaping produces: 0x41 is a plain "A" that escape_name() would
    // leave alone, yet its escape is understood.
    EXPECT_EQ(commands::unescape_path("a\\x41").value(), "aA");
    // Two paths are refused: the empty one, and one with a NUL byte, at which a C string would
    // end, turning "a\x00b" into "a".
    EXPECT_FALSE(commands::unescape_path("").has_value());
    EXPECT_FALSE(commands::unescape_path("a\\x00b").has_value());
}

}  // namespace
}  // namespace orvo
