/*
 * Starts a program in a session of its own and gathers what it prints through one pipe.
 * run_program first builds the environment and argument arrays, then spawns the child with both
 * output streams on the pipe, reads until end of file, an error or the time limit, and finally
 * reaps the child. A nonzero exit status is still a result; the error text is for a program that
 * could not start or ran out of time.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orvo {

namespace {

// Closes on early returns whichever ends are still open; -1 marks an end already closed.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

}  // namespace

std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv,
                                                      const std::vector<std::pair<std::string, std::string>>& extra_env,
                                                      std::chrono::milliseconds limit) {
    if (argv.empty()) return std::unexpected(std::string("no program to run"));
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        // An inherited variable with the same name is left out, so the child does not see both
        // values.
        for (const auto& [key, value] : extra_env) replaced = replaced || key == name;
        if (!replaced) env_texts.push_back(text);
    }
    for (const auto& [key, value] : extra_env) env_texts.push_back(key + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once env_texts is full, since a growing vector would move its
    // strings.
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);

    Pipe out;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    out.read = ends[0];
    out.write = ends[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies on 1 and 2 stay open across exec, while the pipe's own descriptors close there.
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, out.write, 2);
    // Its own session: no terminal to ask on, and a timeout ends it with all it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns its error number, so errno is not consulted.
    if (spawned != 0) return std::unexpected(argv[0] + ": " + std::strerror(spawned));
    ::close(out.write);
    // With the parent's write end closed, end of file comes once the child and whatever inherited
    // its output have closed theirs. The -1 keeps the destructor from closing the number again.
    out.write = -1;

    ProgramResult result;
    const auto end = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    for (;;) {
        // The limit covers the whole run: output does not extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The new session made the child a group leader, so the negative pid reaches its whole
            // group.
            timed_out = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        pollfd wait{out.read, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        char buffer[4096];
        const auto n = ::read(out.read, buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) break;
    }
    int status = 0;
    // Reaps the child after a kill too, or it would remain a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Output gathered so far is dropped, and the limit is cut to whole seconds: 2500 ms reads as
    // 2.
    if (timed_out)
        return std::unexpected(argv[0] + " gave no answer within " + std::to_string(limit.count() / 1000) + " seconds");
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace orvo
