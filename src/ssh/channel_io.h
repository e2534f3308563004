#pragma once
// Reading what a command on a channel sends back.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <libssh2.h>

namespace orvo {

class Deadline;

struct ChannelFree {
    void operator()(LIBSSH2_CHANNEL* channel) const { libssh2_channel_free(channel); }
};
using Channel = std::unique_ptr<LIBSSH2_CHANNEL, ChannelFree>;

// Reads channel stream 0 until end of file or a read of no bytes, appending to `out`.
// Answers 0 or libssh2's negative error code. With a deadline, each read gets the time left.
int read_stdout(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, std::string& out,
                const Deadline* deadline = nullptr);

// Receives a command's standard output piece by piece while it is read.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void data(std::string_view bytes) = 0;
    // Called before each wait for more output: passes on what is due by now and answers
    // how long the wait may last before more is due.
    virtual std::chrono::milliseconds pass_on_due() = 0;
};

// A read loop that is never blocked for long: each wait lasts at most `slice`, so that a
// cancel is noticed within it, and the loop counts the silence itself.
struct ReadPacing {
    std::chrono::milliseconds slice{200};
    std::chrono::milliseconds silence{5000};  // this long without standard output ends the read
    std::function<bool()> cancelled;          // polled between waits
    OutputSink* sink = nullptr;               // receives the output; `out` then stays empty
    // No wait goes past this moment, output or not (the grace a signalled command is given).
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
};

enum class ReadEnd {
    eof,
    failed,     // `code` is libssh2's error
    silent,     // no standard output for `silence`
    cancelled,
    time_up,    // `until` came first
};
struct ReadOutcome {
    ReadEnd end = ReadEnd::eof;
    int code = 0;
};

// Reads channel stream 0 like read_stdout, with the session's timeout lowered to each
// wait's length meanwhile (restored afterwards); the session stays in blocking mode.
ReadOutcome read_stdout_paced(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, std::string& out,
                              const ReadPacing& pacing);

// Sets the session's timeout of blocking calls for as long as it lives, then puts back the
// one it found.
class SessionTimeout {
public:
    SessionTimeout(LIBSSH2_SESSION* session, long ms);
    explicit SessionTimeout(LIBSSH2_SESSION* session);  // only restores
    ~SessionTimeout();
    SessionTimeout(const SessionTimeout&) = delete;
    SessionTimeout& operator=(const SessionTimeout&) = delete;

private:
    LIBSSH2_SESSION* session_;
    long saved_;
};

// The name of the signal that ended the channel's command, or empty.
std::string exit_signal(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel);

}  // namespace orvo
