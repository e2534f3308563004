#pragma once
// Time limits of the network work. The programs always use these values; tests pass
// shorter ones, so that a peer that never answers costs them seconds, not tens of seconds.

#include <chrono>

namespace orvo::commands {

inline constexpr std::chrono::milliseconds kConnectLimit{10'000};  // handshake + authentication
inline constexpr std::chrono::milliseconds kTestLimit{30'000};     // the whole connection test
inline constexpr std::chrono::milliseconds kSilenceLimit{5'000};   // see Limits::silence
inline constexpr std::chrono::seconds kKeepaliveInterval{10};       // see Limits::keepalive
// Keepalives left unanswered before an idle session counts as gone, as OpenSSH's
// ServerAliveCountMax counts them: a link that dies is noticed 30 to 40 s later.
inline constexpr int kKeepaliveCountMax = 3;

struct Limits {
    // connect and trust_host_key: TCP aside, the handshake and the authentication together.
    std::chrono::milliseconds handshake = kConnectLimit;
    // test_ssh, from the handshake to the end of its command.
    std::chrono::milliseconds test = kTestLimit;
    // An open session: every wait for the device, and a command's output pausing this long,
    // give up.
    std::chrono::milliseconds silence = kSilenceLimit;
    // An idle session: a keepalive that needs an answer goes out this often (check_session).
    std::chrono::seconds keepalive = kKeepaliveInterval;
};

}  // namespace orvo::commands
