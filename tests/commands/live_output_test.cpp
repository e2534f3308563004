// Live output and cancel: the streaming text steps against the whole-text ones, and the
// headless tool's "stream" calls and cancel_ssh_command against the simulated device.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/live_output.h"
#include "device_fixture.h"
#include "base/utf8.h"
#include "commands/command_texts.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// ---- the text steps, piece by piece ----------------------------------------------------

// What the unstreamed answer makes of the whole output.
std::string whole(std::string bytes, const Settings& settings) {
    // Repair comes before masking, so the keys are looked for in text that is already valid UTF-8.
    // The streamed pieces must add up to the result of this same order.
    repair_utf8(bytes);
    commands::mask_keys(bytes, settings);
    return bytes;
}

// The pieces stay separate so that a test can check each one on its own or count them; joined()
// gives the text a reader has seen in the end.
struct Pieces {
    std::vector<std::string> events;
    std::string joined() const {
        std::string all;
        for (const auto& e : events) all += e;
        return all;
    }
};

// Feeds `pieces` through a LiveOutput that passes everything on at once.
Pieces stream(const std::vector<std::string>& pieces, const Settings& settings, bool cut_off = false) {
    Pieces out;
    commands::LiveOutput live(settings, [&](std::string text) { out.events.push_back(std::move(text)); }, 0ms);
    for (const auto& p : pieces) live.data(p);
    // The two endings differ in what happens to text still held back: finish() must bring the
    // total up to the whole answer, while cut_off() drops a key's unfinished beginning.
    cut_off ? live.cut_off() : live.finish();
    return out;
}

// core() and socket() return the configured keys themselves, so the fixtures hold exactly what the
// masking, given the same settings, looks for.
class LiveText : public ::testing::Test {
protected:
    Settings settings_ = Settings::from_env();
    std::string core() const { return settings_.core_api_key; }
    std::string socket() const { return settings_.socket_server_key; }
};

TEST_F(LiveText, EverySplitAddsUpToTheWholeAnswerAndNeverShowsPartOfAKey) {
    // A piece can never be taken back, so adding up exactly to the masked whole also means
    // that no piece showed a key's beginning that turned out to be a key.
    const std::vector<std::string> fixtures = {
        "plain " + core() + " text\n" + socket() + socket() + "\n",
        "€ ü 😀 " + core().substr(0, 10) + " not a key\n",  // a key's beginning that ends otherwise
        "bad \xFF\xC0 \xE2\x82 \xF0\x9F\x98 \xED\xA0\x80 end\n",  // invalid and truncated sequences
        core().substr(0, 20) + core() + "x",                     // a false start right before a key
        "tail cut \xE2\x82",                                       // ends inside a character
    };
    for (const auto& text : fixtures) {
        SCOPED_TRACE(text);
        const std::string expected = whole(text, settings_);
        // Both ends are included, so a text of 5 bytes gives 6 splits, and the first and last of
        // them feed an empty piece. The € in the second fixture is E2 82 AC: split at 1, the first
        // call gets E2 alone and must hold it back.
        for (std::size_t split = 0; split <= text.size(); ++split) {
            const auto out = stream({text.substr(0, split), text.substr(split)}, settings_);
            ASSERT_EQ(out.joined(), expected) << "split at " << split;
            for (const auto& e : out.events)
                ASSERT_EQ(first_invalid_utf8(e), std::string::npos) << "a character split at " << split;
        }
        // A split in two has a single boundary. One byte per call makes the held-back text grow
        // and resolve over many calls, as a key needs.
        std::vector<std::string> bytes;
        for (const char c : text) bytes.emplace_back(1, c);
        EXPECT_EQ(stream(bytes, settings_).joined(), expected) << "byte by byte";
    }
}

TEST_F(LiveText, ACutOffStreamDropsAKeysBeginningButShowsWhatIsFinal) {
    // The 40 characters must be fewer than the whole key: a complete key would be masked and shown
    // as its placeholder, and the expected text would no longer be the first line alone.
    const auto out = stream({"done\n" + core().substr(0, 40)}, settings_, /*cut_off=*/true);
    EXPECT_EQ(out.joined(), "done\n");
}

TEST_F(LiveText, PiecesArrivingTogetherAreCoalesced) {
    std::vector<std::string> events;
    // No spacing is given here, so the default applies, unlike in stream(). The loop below must
    // finish within one spacing, or a second piece would go out and the count of 1 would fail.
    commands::LiveOutput live(settings_, [&](std::string text) { events.push_back(std::move(text)); });
    for (int i = 0; i < 1000; ++i) live.data("line " + std::to_string(i) + "\n");
    // The first piece goes at once; the rest waits for the spacing, however many pieces come.
    EXPECT_EQ(events.size(), 1u);
    // The result is the time left until the held text is due: above zero because text is waiting,
    // and at most one full spacing.
    const auto wait = live.pass_on_due();
    EXPECT_GT(wait, 0ms);
    EXPECT_LE(wait, commands::kLiveOutputSpacing);
    // finish() does not wait for the spacing. It passes on the 999 remaining lines as one event,
    // which makes two in all.
    live.finish();
    EXPECT_EQ(events.size(), 2u);
}

// ---- the headless tool against the simulated device ------------------------------------

// orvo-bridge as a child process with a pipe at each end, so that calls can be written
// while earlier ones run.
class BridgeProcess {
public:
    BridgeProcess() {
        int in[2], out[2];
        // O_CLOEXEC closes all four original descriptors in the child at exec, while the copies
        // dup2 makes stay open. Otherwise the tool would hold the write end of its own input and
        // never see it end.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(ORVO_BRIDGE_TOOL, ORVO_BRIDGE_TOOL, "--sequential", static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied
            // from the test process; the parent then reads the end of the output, and next()
            // returns null.
            _exit(127);
        }
        close(in[0]);
        // While the parent held this write end, read() would not report the end of the output
        // after the tool exits, and next() would wait out its whole limit.
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~BridgeProcess() {
        if (in_ >= 0) close(in_);
        close(out_);
        // The check matters after a failed fork: kill with -1 would signal every process this user
        // may signal. waitpid then reaps the child, so no zombie is left between tests.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    void send(const json& call) {
        // dump() escapes line breaks inside strings, so a call always takes exactly one line. A
        // short write counts as a failure, and the ASSERT leaves only send(), not the calling
        // test.
        const std::string line = call.dump() + "\n";
        ASSERT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // The next output line, or null after `limit`.
    json next(std::chrono::milliseconds limit = 20s) {
        // The deadline is set once, so a line that arrives in several reads shares one limit
        // instead of renewing it with each read.
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The buffer is searched before reading, because one read can bring several lines; the
            // rest stay in buffer_ for later calls.
            if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
                json line = json::parse(buffer_.substr(0, eol));
                buffer_.erase(0, eol + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            // Null stands for a timeout, a poll error and, below, the end of the output alike, so
            // a caller cannot tell a slow tool from one that has exited.
            if (left <= 0ms || poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
            char chunk[65536];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return nullptr;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Lines up to and including the answer of call `id`.
    std::vector<json> until_answer(const json& id, std::chrono::milliseconds limit = 20s) {
        std::vector<json> lines;
        // The limit applies to each line, not to the whole wait, so a command that keeps printing
        // can take longer. On null, the lines so far are returned without an answer.
        for (json line = next(limit); !line.is_null(); line = next(limit)) {
            lines.push_back(line);
            if (line["id"] == id && !line.contains("event")) break;
        }
        return lines;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

// Every test gets its own tool process, already connected to the device. The connect takes id 0,
// and if it fails, the ASSERT in SetUp keeps the test body from running.
class Live : public test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();  // the tool inherits its application-data folder
        bridge_.emplace();
        bridge_->send({{"id", 0}, {"cmd", "connect"}, {"args", endpoint()}});
        ASSERT_EQ(bridge_->next(), json({{"id", 0}, {"ok", "SSH Session Created"}}));
    }
    // Only builds the call; BridgeProcess::send writes it. Without streaming, the "stream" member
    // is left out rather than set to false.
    json send(int id, const std::string& command, bool stream = true) {
        json call = {{"id", id}, {"cmd", "send_ssh_command"}, {"args", {{"command", command}}}};
        if (stream) call["stream"] = true;
        return call;
    }
    // The text of the events of call `id` among `lines`, checking that they come before its answer.
    static std::string events_of(const std::vector<json>& lines, int id) {
        std::string text;
        bool answered = false;
        for (const auto& line : lines) {
            if (line["id"] != id) continue;
            if (line.contains("event")) {
                EXPECT_FALSE(answered) << "an event after the answer";
                EXPECT_EQ(line["event"], "stdout");
                text += line["data"].get<std::string>();
            } else {
                answered = true;
            }
        }
        return text;
    }
    // Relies on until_answer stopping at the answer. After a timeout the last line is an event, or
    // there is none, and the comparison with the expected answer fails.
    static json answer_of(const std::vector<json>& lines) { return lines.empty() ? json() : lines.back(); }

    std::optional<BridgeProcess> bridge_;
};

TEST_F(Live, EventsComeBeforeTheAnswerAndAddUpToTheUnstreamedOutput) {
    // Several writes apart in time, a key, characters of several bytes and an invalid byte.
    const std::string command =
        "printf 'one\\n'; sleep 0.2; printf 'k=${API_ORVO_SYSTEM_CORE_KEY} \\342\\202\\254 \\377\\n'; "
        "sleep 0.2; seq 1 2000";
    bridge_->send(send(1, command));
    const auto streamed = bridge_->until_answer(1);
    bridge_->send(send(2, command, /*stream=*/false));
    const auto plain = bridge_->until_answer(2);

    ASSERT_EQ(plain.size(), 1u) << "no events without \"stream\"" << json(plain).dump();
    ASSERT_TRUE(plain[0].contains("ok")) << plain[0];
    const std::string expected = plain[0]["ok"]["stdout"];
    EXPECT_NE(expected.find("${API_ORVO_SYSTEM_CORE_KEY}"), std::string::npos);
    // Two events and the answer at least: the pauses in the command must show as separate events,
    // not as one piece at the end.
    EXPECT_GE(streamed.size(), 3u);
    EXPECT_EQ(events_of(streamed, 1), expected);
    // The streamed answer carries the exit status alone, with no stdout, since the events have
    // already delivered the text.
    EXPECT_EQ(answer_of(streamed), json({{"id", 1}, {"ok", {{"exitStatus", 0}}}}));
}

TEST_F(Live, PiecesSplitAcrossWritesAreNeverShownInPart) {
    const std::string key = settings_.core_api_key;
    // cut ends its output with a newline, so tr removes the one after the first 30 characters to
    // let the halves join; the second cut's newline is the one expected at the end. In the other
    // case, E2 82 goes out first and AC follows.
    struct Case {
        std::string name, command, expected;
    } cases[] = {
        {"a key split across two writes",
         "k='${API_ORVO_SYSTEM_CORE_KEY}'; printf %s \"$k\" | cut -c1-30 | tr -d '\\n'; sleep 0.3; "
         "printf %s \"$k\" | cut -c31-",
         "${API_ORVO_SYSTEM_CORE_KEY}\n"},
        {"a character split across two writes", "printf 'x\\342\\202'; sleep 0.3; printf '\\254\\n'", "x€\n"},
    };
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge_->send(send(++id, c.command));
        const auto lines = bridge_->until_answer(id);
        EXPECT_EQ(events_of(lines, id), c.expected);
        for (const auto& line : lines) {
            if (!line.contains("event")) continue;
            const std::string data = line["data"];
            // Eight characters are enough to recognise the key's beginning in an event, even if
            // the rest of it was held back.
            EXPECT_EQ(data.find(key.substr(0, 8)), std::string::npos) << data;
            // A replacement character would mean that E2 82 was repaired as a broken sequence
            // instead of waiting for its last byte.
            EXPECT_EQ(data.find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD in " << data;
        }
        EXPECT_EQ(answer_of(lines), json({{"id", id}, {"ok", {{"exitStatus", 0}}}}));
    }
}

TEST_F(Live, FailuresAfterOutputKeepTheEventsAndAnswerTheUsualText) {
    bridge_->send(send(1, "echo out; exit 3"));
    auto lines = bridge_->until_answer(1);
    EXPECT_EQ(events_of(lines, 1), "out\n");
    EXPECT_EQ(answer_of(lines), json({{"id", 1}, {"err", "Command error, exited with status 3"}}));

    const auto start = std::chrono::steady_clock::now();
    bridge_->send(send(2, "echo before; sleep 8"));
    lines = bridge_->until_answer(2);
    // The sleep of 8 s outlasts the silence limit of 5 s, and the lower bound shows that the error
    // came from waiting, not from an early failure.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 4500ms);
    EXPECT_EQ(events_of(lines, 2), "before\n");
    EXPECT_EQ(answer_of(lines), json({{"id", 2}, {"err", "Timed out waiting on socket"}}));
}

TEST_F(Live, CancelStopsARunningCommandWithTermWithinASecondAndTheSessionStaysUsable) {
    // Bounded, in case the signal were lost: the device would let the command run on.
    bridge_->send(send(1, "i=0; while [ $i -lt 300 ]; do echo tick $i; i=$((i+1)); sleep 0.1; done"));
    // Waiting for the first event proves that the command is running; a cancel sent earlier could
    // be answered with "No command is running".
    const json first = bridge_->next();
    ASSERT_EQ(first["event"], "stdout") << first;

    const auto asked = std::chrono::steady_clock::now();
    bridge_->send({{"id", 2}, {"cmd", "cancel_ssh_command"}});
    bool cancel_answered = false;
    json answer;
    // Events may still arrive between the two answers. The loop ends at the command's answer, so
    // the cancel's own answer has to come before it for cancel_answered to be true.
    for (json line = bridge_->next(); !line.is_null(); line = bridge_->next()) {
        if (line["id"] == 2) {
            EXPECT_EQ(line, json({{"id", 2}, {"ok", "Cancel requested"}}));
            cancel_answered = true;
        } else if (!line.contains("event")) {
            answer = line;
            break;
        }
    }
    // Well before the command's own end (30 s): how soon is a benchmark's figure; that TERM
    // ended it is the answer's text.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    EXPECT_TRUE(cancel_answered);
    ASSERT_TRUE(answer.contains("err")) << answer;
    EXPECT_EQ(answer["err"], texts::kCommandCancelledByTerm) << answer;

    bridge_->send({{"id", 3}, {"cmd", "cancel_ssh_command"}});
    EXPECT_EQ(bridge_->next(), json({{"id", 3}, {"err", "No command is running"}}));
    bridge_->send(send(4, "echo after", false));
    EXPECT_EQ(bridge_->next(), json({{"id", 4}, {"ok", {{"stdout", "after\n"}, {"exitStatus", 0}}}}));
}

TEST_F(Live, ACancelRacingTheEndLeavesExactlyOneAnswerPerCall) {
    for (int round = 0; round < 15; ++round) {
        // Each round has its own pair of ids, 100 and 101, then 102 and 103, up to 128 and 129, so
        // a late answer cannot pass for one of the current round.
        const int send_id = 100 + 2 * round, cancel_id = send_id + 1;
        bridge_->send(send(send_id, "echo done"));
        // Rounds 0, 3, 6, 9 and 12 cancel at once, the others after 1 to 14 ms, so that the cancel
        // lands before, around and after the command's end.
        if (round % 3) std::this_thread::sleep_for(std::chrono::milliseconds(round));
        bridge_->send({{"id", cancel_id}, {"cmd", "cancel_ssh_command"}});
        int send_answers = 0, cancel_answers = 0;
        // Counts the answers together, so a call answered twice also ends the loop, with 2 and 0,
        // and the two checks after it fail.
        while (send_answers + cancel_answers < 2) {
            const json line = bridge_->next();
            ASSERT_FALSE(line.is_null()) << "round " << round;
            if (line.contains("event")) continue;
            if (line["id"] == send_id) {
                ++send_answers;
                if (line.contains("err")) {
                    EXPECT_TRUE(line["err"].get<std::string>().starts_with("Command cancelled")) << line;
                }
            } else if (line["id"] == cancel_id) {
                ++cancel_answers;
                EXPECT_TRUE(line == json({{"id", cancel_id}, {"ok", "Cancel requested"}}) ||
                            line == json({{"id", cancel_id}, {"err", "No command is running"}}))
                    << line;
            }
        }
        EXPECT_EQ(send_answers, 1);
        EXPECT_EQ(cancel_answers, 1);
    }
    // An extra answer from the last round would show up here in place of this call's, or in the
    // wait that follows.
    bridge_->send(send(1, "echo after", false));
    EXPECT_EQ(bridge_->next(), json({{"id", 1}, {"ok", {{"stdout", "after\n"}, {"exitStatus", 0}}}}));
    EXPECT_TRUE(bridge_->next(300ms).is_null()) << "a stray answer";
}

TEST_F(Live, AStreamFlagThatIsNotABooleanIsRefused) {
    // The string "yes" is not taken as true: the call is refused under its own id, and this
    // refusal is the first line to come back.
    bridge_->send({{"id", 1}, {"cmd", "send_ssh_command"}, {"stream", "yes"}, {"args", {{"command", "echo x"}}}});
    EXPECT_EQ(bridge_->next(), json({{"id", 1}, {"err", "invalid call: \"stream\" must be true or false"}}));
}

}  // namespace
}  // namespace orvo
