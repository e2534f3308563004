#pragma once
// Reading what a command on a channel sends back.

#include <memory>
#include <string>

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

// The name of the signal that ended the channel's command, or empty.
std::string exit_signal(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel);

}  // namespace orvo
