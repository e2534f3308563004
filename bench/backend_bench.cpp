// orvo-backend-bench: benchmarks 1 to 6 of bench/README.md against the private sshd of
// bench/sshd.sh. Calls go through the same path as the window program's script bridge (the
// call router and the command dispatcher) and are timed until the JSON answer text exists.
// The OpenSSH references are spawned as processes, interleaved with our own calls.
//
//   orvo-backend-bench --port P --user U --state DIR [--pairs N] [--warmup N]
//                      [--sizes 1,16,64,256] [--only 1,2,3,4,6]
//
// The password comes from the environment (ORVO_BENCH_PASS), never from the command line.
// DIR is sshd.sh's state folder (client key, known_hosts). Table rows go to standard output;
// the program's own diagnostic lines go to /dev/null, as they do in the windowed program.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <utility>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <libssh2.h>
#include <nlohmann/json.hpp>

#include "base/task_pool.h"
#include "base/text_util.h"
#include "base/utf8.h"
#include "bridge/call_line.h"
#include "bridge/dispatcher.h"
#include "commands/commands.h"
#include "core/app_state.h"
#include "settings/settings.h"
#include "ssh/channel_io.h"
#include "ssh/session.h"

#include "stats.h"

#ifdef ORVO_BENCH_HAVE_ROUTER
#include "shell/call_router.h"
#endif

// Measures how long commands take through the program's own backend and through OpenSSH client
// processes, and prints the comparisons as Markdown table rows. The main process keeps one
// logged-in Backend and one OpenSsh object, runs both sides in turn within a round, and builds its
// verdicts from medians of per-round ratios. Samples that gather large output come from re-running
// this same executable with --gather, which sends three numbers back over a pipe on descriptor 3.
// The result stream has to be set up before the first row, and the backend has to be connected
// before its negotiated methods are read.
extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using bench::Stats;

// Result stream, opened in main before anything is measured. It is separate from standard output
// because main points descriptor 1 at /dev/null.
FILE* g_rows = nullptr;
// Stops the ControlMaster this run started, also when the run fails.
std::function<void()> g_stop_master;

// Filled once by parse. Backend and OpenSsh keep references to it, so it has to outlive both.
struct Options {
    std::string port, user, pass, state;
    int pairs = 12;
    int warmup = 2;
    // Order matters: bench_scaling takes the second entry as its yardstick and the last one as the
    // large case.
    std::vector<long> sizes_mib{1, 16, 64, 256};
    std::set<int> only{1, 2, 3, 4, 6};
    // Minus one means the measuring parent; zero or more makes main run as a child that gathers
    // this many bytes and exits.
    long gather_bytes = -1;  // child mode
    // What a child keeps of the output: the whole answer (benchmark 4), the backend's read
    // loop alone, or nothing at all (libssh2's bare loop into one reused buffer).
    enum class Keep { answer, output, nothing } keep = Keep::answer;
};

// std::exit does not unwind main's stack, so the OpenSsh destructor will not run; the hook stops
// the background master instead. It is emptied before it is called, so it runs at most once. Exit
// status 2 in a gathering child makes the parent stop as well.
[[noreturn]] void die(const std::string& message) {
    std::cerr << "orvo-backend-bench: " << message << std::endl;
    if (g_stop_master) std::exchange(g_stop_master, nullptr)();
    std::exit(2);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- our side: one call through router + dispatcher, until the answer text exists -------

class Backend {
public:
    explicit Backend(const Options& options)
        : options_(options),
          settings_(orvo::Settings::from_env()),
          dispatcher_(state_, settings_, pool_)
#ifdef ORVO_BENCH_HAVE_ROUTER
          ,
          router_([this](const std::string& name, const json& args, orvo::Reply reply,
                         orvo::LiveText live_text) {
                      dispatcher_.dispatch(name, args, std::move(reply), std::move(live_text));
                  },
                  [](const json&, const orvo::Reply& reply) {
                      // The router needs a second handler besides the dispatcher; here it answers
                      // every call it gets with an error.
                      reply(std::unexpected(std::string("no page services in the benchmark")));
                  })
#endif
    {
    }

    // Answers the call's JSON answer text, {"id":..,"ok":..} or {"id":..,"err":..}.
    std::string call(const std::string& name, const json& args) {
        // The reply callbacks capture this local by reference. The blocking get() at the end keeps
        // the frame alive until the answer has been set, and turns the callback interface into a
        // plain call that can be timed. There is no timeout here.
        std::promise<std::string> done;
        auto answered = done.get_future();
#ifdef ORVO_BENCH_HAVE_ROUTER
        // The id is the same for every call, since a call is answered before the next one starts.
        // send() relies on it when it compares the start of the answer.
        const json call_text = {{"id", 1}, {"cmd", name}, {"args", args}};
        router_.route(call_text.dump(), [&done](std::string text) { done.set_value(std::move(text)); });
#else
        dispatcher_.dispatch(name, args, [&done](orvo::Answer answer) {
            json out = {{"id", 1}};
            if (answer)
                out["ok"] = std::move(*answer);
            else
                out["err"] = answer.error();
            // With the replace handler, bytes that are not valid UTF-8 become replacement
            // characters; the default handler would throw from inside the callback.
            done.set_value(out.dump(-1, ' ', false, json::error_handler_t::replace));
        });
#endif
        return answered.get();
    }

    void connect() {
        const std::string answer = call(
            "connect", {{"host", "127.0.0.1"}, {"port", options_.port}, {"user", options_.user},
                        {"pass", options_.pass}});
        if (answer.find("\"ok\"") == std::string::npos) die("connect failed: " + answer);
    }

    // The answer text of one command; fails loudly on an error answer.
    std::string send(const std::string& command) {
        std::string answer = call("send_ssh_command", {{"command", command}});
        // The 13 characters are exactly {"id":1,"ok": and so tie this check to the fixed id and to
        // compact output with the id first. The error text is cut to 300 characters because an
        // answer can be many megabytes long.
        if (answer.compare(0, 13, "{\"id\":1,\"ok\":") != 0) die("send failed: " + answer.substr(0, 300));
        return answer;
    }

    // "cipher/mac" the stored session negotiated for the server-to-client direction.
    std::string methods() {
        // The names returned by libssh2 belong to the session. The guard lives until the returned
        // string has been built, so they are copied while it is still held.
        auto guard = state_.lock();
        if (!guard || !(*guard)->session) die("no stored session");
        LIBSSH2_SESSION* s = (*guard)->session->raw();
        const char* crypt = libssh2_session_methods(s, LIBSSH2_METHOD_CRYPT_SC);
        const char* mac = libssh2_session_methods(s, LIBSSH2_METHOD_MAC_SC);
        return std::string(crypt ? crypt : "?") + "/" + (mac ? mac : "?");
    }

private:
    // Members are constructed in this order, whatever the initializer list says. The dispatcher is
    // given the state, settings and pool, and the router's callback uses the dispatcher, so each
    // must stay below what it depends on.
    const Options& options_;
    orvo::Settings settings_;
    orvo::AppState state_;
    orvo::TaskPool pool_;
    orvo::Dispatcher dispatcher_;
#ifdef ORVO_BENCH_HAVE_ROUTER
    orvo::shell::CallRouter router_;
#endif
};

// ---- the references: OpenSSH client processes -----------------------------------------

double run_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
    // Runs the program to its end and returns the wall time from just before the spawn to the
    // reaping of the process, so process start-up counts as part of the reference. A non-zero exit
    // status ends the benchmark, because a failed run would otherwise look like a fast one.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const auto& e : extra_env) env_store.push_back(e);
    std::vector<char*> env;
    // Pointers are taken only after the last string has been added: growing env_store moves its
    // strings, and short ones keep their characters inside the object.
    for (auto& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input keeps the client from reading the terminal. Standard error stays
    // inherited, so the client's own messages remain visible.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) die(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("reference failed: " + argv.back());
    return elapsed;
}

// Builds the command lines for the reference client and owns the one background master connection.
// start_master has to succeed before reuse is timed; fresh and sshpass_true do not use the control
// socket.
class OpenSsh {
public:
    explicit OpenSsh(const Options& o) : o_(o), control_(o.state + "/control.sock") {}
    // The hook captures this object, so it is cleared before the object goes away; a later die
    // must not call into it.
    ~OpenSsh() {
        g_stop_master = nullptr;
        stop_master();
    }

    void stop_master() {
        // Clearing the flag first makes a second call do nothing. The final "x" only fills the
        // destination argument ssh insists on; the master is found through the socket path.
        if (std::exchange(master_, false)) run_quiet({"ssh", "-F", "/dev/null", "-S", control_, "-O", "exit", "x"});
    }

    std::vector<std::string> base(const std::vector<std::string>& extra = {}) const {
        // An empty configuration file keeps personal ssh settings out of the measurement, and
        // BatchMode makes ssh fail rather than wait at a prompt. Extra options go in before the
        // destination, because ssh takes what follows it as the remote command, which callers
        // append afterwards.
        std::vector<std::string> a = {"ssh", "-F", "/dev/null", "-p", o_.port,
                                      "-o", "UserKnownHostsFile=" + o_.state + "/known_hosts",
                                      "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
                                      "-o", "IdentitiesOnly=yes", "-i", o_.state + "/client_ed25519"};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(o_.user + "@127.0.0.1");
        return a;
    }

    void start_master() {
        // With -f, ssh goes to the background once it is authenticated, so run_process returns
        // while the master lives on. The socket path is unlinked first because ssh will not become
        // master on a path that already exists. The flag and the hook are set only after the start
        // succeeded.
        auto a = base({"-M", "-S", control_, "-o", "ControlPersist=yes", "-f", "-N"});
        ::unlink(control_.c_str());
        run_process(a);
        master_ = true;
        g_stop_master = [this] { stop_master(); };
    }

    double reuse(const std::string& command) const {
        // ControlMaster=no uses the existing socket and never creates one. If the socket cannot be
        // used, ssh connects normally, and the figure would then be that of a fresh login.
        auto a = base({"-S", control_, "-o", "ControlMaster=no"});
        a.push_back(command);
        return run_process(a);
    }

    double fresh(const std::string& command, const std::vector<std::string>& extra = {}) const {
        auto a = base(extra);
        a.push_back(command);
        return run_process(a);
    }

    // Password login typed by sshpass, as a person's first ssh to a device would be.
    double sshpass_true() const {
        // base() is not used here: its BatchMode would switch off the password prompt that sshpass
        // answers, and its key would make the password unnecessary. The -e option reads the
        // password from the SSHPASS variable, which keeps it out of the argument list.
        std::vector<std::string> a = {"sshpass", "-e", "ssh", "-F", "/dev/null", "-p", o_.port,
                                      "-o", "UserKnownHostsFile=" + o_.state + "/known_hosts",
                                      "-o", "StrictHostKeyChecking=yes", "-o", "PubkeyAuthentication=no",
                                      "-o", "PreferredAuthentications=password",
                                      o_.user + "@127.0.0.1", "true"};
        return run_process(a, {"SSHPASS=" + o_.pass});
    }

private:
    static void run_quiet(const std::vector<std::string>& argv) {
        // Ignores the outcome on purpose. This runs from die and from the destructor, and
        // run_process would call die again on a failure.
        std::string line;
        for (const auto& a : argv) line += "'" + a + "' ";
        [[maybe_unused]] const int rc = std::system((line + ">/dev/null 2>&1").c_str());
    }
    const Options& o_;
    std::string control_;
    bool master_ = false;
};

// ---- memory: this process's resident set and its peak --------------------------------

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    // For a line such as "VmRSS:", a tab and "  1234 kB", the number is looked for just past the
    // field name and the tab; atol skips the padding and stops at the unit, giving 1234. A field
    // that is not found gives -1.
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

void reset_peak() {
    // On Linux, writing 5 here resets the peak resident size (VmHWM) to the current one. It has to
    // come right before the baseline is read, or the peak of the login would be counted too.
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

std::string gather_command(long bytes) {
    // Each line is 17 bytes, 16 characters and a line feed, and head cuts the stream at the exact
    // byte count, so the last line may be incomplete. gather_child's size check depends on this
    // shape.
    return "yes 0123456789abcdef | head -c " + std::to_string(bytes);
}

// The floors under benchmark 4: the same session set-up and the backend's own read loop, with
// nothing before or after it; or, lower still, libssh2's loop keeping no byte.
std::size_t read_discarding(LIBSSH2_CHANNEL* channel) {
    static std::array<char, 256 * 1024> buffer;
    std::size_t total = 0;
    // Zero (end of data) and a negative error both end the loop. The caller tells them apart by
    // comparing the total with the requested size.
    for (ssize_t n; (n = libssh2_channel_read(channel, buffer.data(), buffer.size())) > 0;)
        total += static_cast<std::size_t>(n);
    return total;
}

int raw_child(const Options& o) {
    orvo::init_ssh_library();
    auto session = orvo::open_session("127.0.0.1", o.port, o.user, o.pass,
                                      orvo::Deadline(std::chrono::seconds(10)), orvo::OpenStyle::connect);
    if (!session) die("raw session: " + session.error());
    LIBSSH2_SESSION* s = (*session)->raw();
    libssh2_session_set_timeout(s, 5000);
    // The login is already done, so neither its time nor its peak memory enters the sample.
    // Opening and closing the channel are inside the timed part.
    reset_peak();
    const long before = status_kib("VmRSS:");
    const auto start = Clock::now();
    orvo::Channel channel(libssh2_channel_open_session(s));
    if (!channel) die("raw channel");
    const std::string command = gather_command(o.gather_bytes);
    if (libssh2_channel_exec(channel.get(), command.c_str()) != 0) die("raw exec");
    std::string out;
    std::size_t size = 0;
    if (o.keep == Options::Keep::nothing) {
        size = read_discarding(channel.get());
    } else {
        if (orvo::read_stdout(s, channel.get(), out) < 0) die("raw read");
        size = out.size();
    }
    libssh2_channel_close(channel.get());
    libssh2_channel_wait_closed(channel.get());
    const double elapsed = seconds_since(start);
    const long peak = status_kib("VmHWM:");
    if (size != static_cast<std::size_t>(o.gather_bytes)) die("raw read: wrong size");
    // Three numbers in the order spawn_gather parses them, with the memory growth converted from
    // KiB to bytes.
    std::fprintf(g_rows, "%.6f %ld %zu\n", elapsed, (peak - before) * 1024L, size);
    std::fflush(g_rows);
    return 0;
}

// Child mode: one fresh process per sample, so that memory freed by an earlier sample
// cannot hide this one's peak. Prints "seconds peak_bytes answer_bytes".
int gather_child(const Options& o) {
    if (o.keep != Options::Keep::answer) return raw_child(o);
    Backend backend(o);
    backend.connect();
    reset_peak();
    const long before = status_kib("VmRSS:");
    const auto start = Clock::now();
    const std::string answer = backend.send(gather_command(o.gather_bytes));
    const double elapsed = seconds_since(start);
    const long peak = status_kib("VmHWM:");
    // The answer holds the output once, plus the line feeds' escapes.
    const long lines = o.gather_bytes / 17;
    // JSON writes each line feed as two characters, so the answer grows by one byte per complete
    // line, plus about 30 for the wrapping. For 1 MiB that is 1048576 + 61680 + 30 = 1110286, and
    // the next line accepts 40 bytes either way. Adding to the smaller side avoids unsigned
    // wrap-around.
    const auto expected = static_cast<std::size_t>(o.gather_bytes + lines) + 30;
    if (answer.size() + 40 < expected || answer.size() > expected + 40) die("answer has the wrong size");
    std::fprintf(g_rows, "%.6f %ld %zu\n", elapsed, (peak - before) * 1024L, answer.size());
    std::fflush(g_rows);
    return 0;
}

// One child's sample. The peak is the growth over the child's resident size before the command,
// not its total.
struct Gathered {
    double seconds;
    double peak_bytes;
};

Gathered spawn_gather(const Options& o, long bytes, Options::Keep keep = Options::Keep::answer) {
    int pipefd[2];
    if (pipe(pipefd) != 0) die("pipe");
    // The password is absent from these arguments; the child finds it in the inherited
    // environment. The --pairs and --warmup options are not passed on, as a child takes a single
    // sample.
    const std::vector<std::string> argv = {"/proc/self/exe", "--port", o.port, "--user", o.user,
                                           "--state", o.state, "--gather", std::to_string(bytes)};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    if (keep == Options::Keep::output) args.push_back(const_cast<char*>("--raw"));
    if (keep == Options::Keep::nothing) args.push_back(const_cast<char*>("--discard"));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 3 is where main expects its result stream in child mode.
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 3);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    pid_t pid = 0;
    if (const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args.data(), environ); rc != 0)
        die(std::string("cannot start the gathering child: ") + std::strerror(rc));
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its copy of the write end, or the read loop below would never see
    // the end of the data.
    close(pipefd[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("gathering child failed");
    std::istringstream in(text);
    Gathered g{};
    // Read only to make sure that all three numbers arrived; a shorter line sets the stream's fail
    // state.
    std::size_t answer = 0;
    in >> g.seconds >> g.peak_bytes >> answer;
    if (!in) die("gathering child answered nothing");
    return g;
}

// ---- rows ------------------------------------------------------------------------------

void row(const std::string& id, const std::string& what, const std::string& result,
         const std::string& target, bool pass) {
    // A dash as the target marks a diagnostic row: its verdict column stays empty and pass is
    // ignored.
    std::fprintf(g_rows, "| %s | %s | %s | %s | %s |\n", id.c_str(), what.c_str(), result.c_str(),
                 target.c_str(), target == "—" ? "" : pass ? "met" : "**missed**");
    std::fflush(g_rows);
}

std::string ms(double s) { return bench::fixed(s * 1000.0, 1) + " ms"; }

void bench_round_trip(const Options& o, Backend& backend, OpenSsh& ssh) {
    Stats ours, reuse, fresh, r_reuse, r_fresh;
    for (int i = 0; i < o.warmup + o.pairs; ++i) {
        // The three ways run back to back in every round, so a change in the machine's load tends
        // to touch them alike, and the ratio is taken within the round. For example, 2 ms against
        // 10 ms adds 0.2 to r_reuse. Warm-up rounds do the same work but are not recorded.
        auto t = Clock::now();
        backend.send("echo hi");
        const double a = seconds_since(t);
        const double b = ssh.reuse("echo hi");
        const double c = ssh.fresh("echo hi");
        if (i < o.warmup) continue;
        ours.add(a), reuse.add(b), fresh.add(c);
        r_reuse.add(a / b), r_fresh.add(a / c);
    }
    const std::string abs = "; ours " + ms(ours.median()) + ", ";
    // Both rows come from the one loop, so choosing just one of them leaves out a row, not any
    // work.
    if (o.only.contains(1))
        row("1", "`send_ssh_command` `echo hi` on a stored session / OpenSSH ControlMaster reuse",
            r_reuse.ratio_text() + abs + "reference " + ms(reuse.median()), "≤ 0.5×",
            r_reuse.median() <= 0.5);
    if (o.only.contains(2))
        row("2", "the same / a fresh OpenSSH `ssh` per command (key login)",
            r_fresh.ratio_text() + abs + "reference " + ms(fresh.median()), "≤ 0.1×",
            r_fresh.median() <= 0.1);
}

void bench_connect(const Options& o, Backend& backend, OpenSsh& ssh) {
    Stats ours, ref, ratio;
    for (int i = 0; i < o.warmup + o.pairs; ++i) {
        auto t = Clock::now();
        // A complete new login each round, through the same Backend object.
        backend.connect();
        const double a = seconds_since(t);
        const double b = ssh.sshpass_true();
        if (i < o.warmup) continue;
        ours.add(a), ref.add(b), ratio.add(a / b);
    }
    row("3", "`connect` (TCP, handshake, host key, password) / `sshpass -e ssh … true`",
        ratio.ratio_text() + "; ours " + ms(ours.median()) + ", reference " + ms(ref.median()), "≤ 0.7×",
        ratio.median() <= 0.7);
}

void bench_throughput(const Options& o, OpenSsh& ssh, const std::string& methods) {
    constexpr long bytes = 64L << 20;
    const auto slash = methods.find('/');
    // Makes the OpenSSH client use the cipher and MAC our session negotiated, so the comparison is
    // not one between algorithms. The text is split at its first slash.
    const std::vector<std::string> same = {"-c", methods.substr(0, slash), "-m", methods.substr(slash + 1)};
    Stats ours_mbs, ref_mbs, ratio, memory, raw_ratio, raw_memory, floor_ratio;
    for (int i = 0; i < o.warmup + o.pairs; ++i) {
        const Gathered a = spawn_gather(o, bytes);
        const double b = ssh.fresh(gather_command(bytes), same);
        // The same connection without the payload; its time is subtracted from b to leave the
        // transfer alone.
        const double c = ssh.fresh("true", same);
        const Gathered r = spawn_gather(o, bytes, Options::Keep::output);
        const Gathered f = spawn_gather(o, bytes, Options::Keep::nothing);
        if (i < o.warmup) continue;
        const double ours = static_cast<double>(bytes) / a.seconds / 1e6;
        // With b = 0.50 s and c = 0.10 s the reference is 67108864 / 0.40 / 1e6, about 168 MB/s;
        // our 0.50 s gives about 134 MB/s and a ratio of 0.8. The lower bound keeps the divisor
        // positive when noise makes c as large as b.
        const double ref = static_cast<double>(bytes) / std::max(b - c, 1e-6) / 1e6;
        ours_mbs.add(ours), ref_mbs.add(ref), ratio.add(ours / ref);
        raw_ratio.add(static_cast<double>(bytes) / r.seconds / 1e6 / ref);
        floor_ratio.add(static_cast<double>(bytes) / f.seconds / 1e6 / ref);
        memory.add(a.peak_bytes / static_cast<double>(bytes));
        raw_memory.add(r.peak_bytes / static_cast<double>(bytes));
    }
    row("4", "64 MiB of output through `send_ssh_command` until the answer text is ready / OpenSSH `ssh … >/dev/null`, connect subtracted (" + methods + ")",
        ratio.ratio_text() + " of its throughput; ours " + bench::fixed(ours_mbs.median(), 0) + " MB/s, reference " +
            bench::fixed(ref_mbs.median(), 0) + " MB/s",
        "≥ 0.6×", ratio.median() >= 0.6);
    row("4r", "(diagnostic) libssh2's read loop alone (backend's `read_stdout`, no answer) / the same reference",
        raw_ratio.ratio_text(), "—", true);
    row("4f", "(diagnostic) libssh2's bare read loop keeping nothing (one reused 256 KiB buffer) / the same reference",
        floor_ratio.ratio_text(), "—", true);
    row("5", "peak memory added while gathering those 64 MiB / the output's size", memory.ratio_text(),
        "≤ 2.5×", memory.median() <= 2.5);
    row("5r", "(diagnostic) peak memory of the read loop alone / the output's size", raw_memory.ratio_text(),
        "—", true);
}

// Where benchmark 4's time goes after the network: each step of the answer's making, timed
// alone on 64 MiB of the same output (median of 5, milliseconds).
void bench_breakdown() {
    constexpr std::size_t bytes = 64u << 20;
    const std::string line = "0123456789abcdef\n";
    // Built locally so that no network time enters. The last copy of the line is cut to reach the
    // exact size: 67108864 is 3947580 lines of 17 bytes and 4 bytes more.
    std::string source;
    source.reserve(bytes);
    while (source.size() < bytes) source.append(line, 0, std::min(line.size(), bytes - source.size()));
    const auto settings = orvo::Settings::from_env();
    // The map sorts by name, so the leading letters of the step names also set their order in the
    // row.
    std::map<std::string, Stats> steps;
    for (int i = 0; i < 5; ++i) {
        auto timed = [&](const std::string& name, auto&& step) {
            const auto t = Clock::now();
            step();
            steps[name].add(seconds_since(t) * 1000.0);
        };
        std::string gathered;
        timed("a. gather into room reserved up front (as read_stdout), 256 KiB reads", [&] {
            // One gibibyte is far above the 64 MiB copied, so the regrowth branch below is not
            // taken in this run.
            gathered.reserve(std::size_t{1} << 30);
            for (std::size_t at = 0; at < bytes;) {
                const std::size_t had = gathered.size();
                if (gathered.capacity() == had) gathered.reserve(2 * had);
                const std::size_t room = std::min({gathered.capacity() - had, std::size_t{256u << 10}, bytes - at});
                // Extends the string without first filling the new part with zeros, as resize
                // would. The bytes already gathered are kept, and the returned value becomes the
                // new length.
                gathered.resize_and_overwrite(had + room, [&](char* data, std::size_t) {
                    std::memcpy(data + had, source.data() + at, room);
                    return had + room;
                });
                at += room;
            }
        });
        timed("b. UTF-8 check", [&] { orvo::repair_utf8(gathered); });
        timed("c. key masking", [&] { orvo::commands::mask_keys(gathered, settings); });
        nlohmann::ordered_json answer = nlohmann::ordered_json::object();
        // ordered_json keeps its members in a vector; room for two means that adding the second
        // key does not move the first.
        answer.get_ref<nlohmann::ordered_json::object_t&>().reserve(2);
        answer["stdout"] = std::move(gathered);
        answer["exitStatus"] = 0;
        // Has to run before step e, which moves the answer away.
        timed("d. dump() (not used)", [&] { [[maybe_unused]] auto text = answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace); });
#ifdef ORVO_BENCH_HAVE_ROUTER
        timed("e. the shell's answer text", [&] {
            [[maybe_unused]] auto text = orvo::bridge::answer_text(1, orvo::Answer(std::move(answer)));
        });
#endif
    }
    std::string text;
    for (const auto& [name, stats] : steps)
        text += (text.empty() ? "" : "; ") + name + " " + bench::fixed(stats.median(), 0) + " ms";
    row("4b", "(diagnostic) the answer's steps, each alone on 64 MiB in memory", text, "—", true);
}

void bench_scaling(const Options& o) {
    std::map<long, Stats> per_mib_ms, peak_ratio;
    for (int i = 0; i < o.warmup + o.pairs; ++i) {
        // The sizes alternate within a round instead of running in blocks, so slow drift spreads
        // over all of them.
        for (const long mib : o.sizes_mib) {
            const Gathered g = spawn_gather(o, mib << 20);
            if (i < o.warmup) continue;
            per_mib_ms[mib].add(g.seconds * 1000.0 / static_cast<double>(mib));
            peak_ratio[mib].add(g.peak_bytes / static_cast<double>(mib << 20));
        }
    }
    std::string time_text, memory_text;
    for (const long mib : o.sizes_mib) {
        // Worked out once, before time_text grows, so both texts get the same separator.
        const std::string sep = time_text.empty() ? "" : "; ";
        time_text += sep + std::to_string(mib) + " MiB: " + per_mib_ms[mib].range_text(2) + " ms/MiB";
        memory_text += sep + std::to_string(mib) + " MiB: " + peak_ratio[mib].range_text(2) + " MiB/MiB";
    }
    // Linear: the per-MiB figures of the largest size stay within 25 % of the 16 MiB ones
    // (1 MiB is dominated by the fixed cost of a call).
    const long mid = o.sizes_mib.size() > 1 ? o.sizes_mib[1] : o.sizes_mib.front();
    const long big = o.sizes_mib.back();
    const bool time_linear = per_mib_ms[big].median() <= 1.25 * per_mib_ms[mid].median();
    const bool memory_linear = peak_ratio[big].median() <= 1.25 * peak_ratio[mid].median();
    row("6a", "scaling, time per MiB (median, min–max)", time_text, "linear", time_linear);
    row("6b", "scaling, peak memory per MiB of output", memory_text, "linear", memory_linear);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and moves the loop index past it, so a value is not parsed
        // as an option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        auto list = [&](const std::string& text) {
            std::vector<long> values;
            std::stringstream in(text);
            for (std::string item; std::getline(in, item, ',');) values.push_back(std::stol(item));
            return values;
        };
        if (a == "--port") o.port = next();
        else if (a == "--user") o.user = next();
        else if (a == "--state") o.state = next();
        else if (a == "--pairs") o.pairs = std::stoi(next());
        else if (a == "--warmup") o.warmup = std::stoi(next());
        else if (a == "--sizes") o.sizes_mib = list(next());
        else if (a == "--only") {
            // The given list replaces the default set rather than adding to it.
            o.only.clear();
            for (long v : list(next())) o.only.insert(static_cast<int>(v));
        } else if (a == "--gather") o.gather_bytes = std::stol(next());
        else if (a == "--raw") o.keep = Options::Keep::output;
        else if (a == "--discard") o.keep = Options::Keep::nothing;
        else die("unknown option " + a);
    }
    if (o.port.empty() || o.user.empty() || o.state.empty()) die("--port, --user and --state are required");
    const char* pass = std::getenv("ORVO_BENCH_PASS");
    if (!pass) die("ORVO_BENCH_PASS is not set");
    o.pass = pass;
    // Gathering children pass this check too: they get no --pairs, so the default of 12 applies.
    if (o.pairs < 10) die("at least 10 pairs");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    // Rows (or the child's figures) get a descriptor of their own; standard output, where
    // the backend writes its diagnostic lines, goes where the windowed program's goes:
    // nowhere.
    g_rows = fdopen(o.gather_bytes >= 0 ? 3 : dup(1), "w");
    if (!g_rows) die("no descriptor for the results");
    const int null = open("/dev/null", O_WRONLY);
    // Has to follow the dup above, which saved the real standard output for the rows.
    dup2(null, 1);
    close(null);
    // A child leaves here, before any OpenSSH master is started.
    if (o.gather_bytes >= 0) return gather_child(o);

    Backend backend(o);
    backend.connect();
    const std::string methods = backend.methods();
    // Declared after the backend and therefore destroyed first on return, which stops the master
    // on a normal exit.
    OpenSsh ssh(o);
    ssh.start_master();
    if (o.only.contains(1) || o.only.contains(2)) bench_round_trip(o, backend, ssh);
    if (o.only.contains(3)) bench_connect(o, backend, ssh);
    // Benchmarks 4 and 5 share their samples, so either number runs both and prints the diagnostic
    // rows as well.
    if (o.only.contains(4) || o.only.contains(5)) {
        bench_throughput(o, ssh, methods);
        bench_breakdown();
    }
    if (o.only.contains(6)) bench_scaling(o);
    return 0;
}
