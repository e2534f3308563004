#pragma once
// The backend commands' texts: answers, errors and diagnostic lines. Tests compare against
// them literally. A command's texts from the SSH layer are in ssh/ssh_texts.h.

#include <string_view>

namespace orvo::texts {

// Answers.
// "Hello, NAME!"
inline constexpr std::string_view kGreetPrefix = "Hello, ";
inline constexpr std::string_view kGreetSuffix = "!";
inline constexpr std::string_view kSessionCreated = "SSH Session Created";
inline constexpr std::string_view kSessionDisconnected = "SSH Session Disconnected";
inline constexpr std::string_view kCancelRequested = "Cancel requested";
inline constexpr std::string_view kHostKeyTrusted = "Host key trusted";

// check_session on a session that answers, or while a command runs (its reads watch the link).
inline constexpr std::string_view kSessionAlive = "SSH session alive";

// Errors.
// "SSH session lost: 127.0.0.1:22 has not answered 3 keepalives in 45 seconds", or the
// prefix and the description of a keepalive that could not be sent. The page offers
// Reconnect on this prefix.
inline constexpr std::string_view kSessionLost = "SSH session lost: ";
inline constexpr std::string_view kKeepalivesUnanswered = " has not answered ";
inline constexpr std::string_view kKeepalivesIn = " keepalives in ";
// reconnect with no device connected before.
inline constexpr std::string_view kNothingToReconnect = "Nothing to reconnect: connect to a device first";
inline constexpr std::string_view kNoSession = "No SSH session: connect to a device first";
inline constexpr std::string_view kNoCommandRunning = "No command is running";
// Each prefix is followed by the cause: "Failed to create channel: DESCRIPTION".
inline constexpr std::string_view kFailedToDisconnect = "Failed to disconnect: ";
inline constexpr std::string_view kFailedToCreateChannel = "Failed to create channel: ";
inline constexpr std::string_view kFailedToExec = "Failed to start command: ";
inline constexpr std::string_view kFailedToRead = "Failed to read command output: ";
inline constexpr std::string_view kFailedToCloseChannel = "Failed to close channel: ";
// "Failed to start command: the command contains a NUL character"
inline constexpr std::string_view kNulInCommand = "the command contains a NUL character";
// "Command error, exited with status 3", "Command error, terminated by signal KILL"
inline constexpr std::string_view kExitedWithStatus = "Command error, exited with status ";
inline constexpr std::string_view kTerminatedBySignal = "Command error, terminated by signal ";
// What Abort did: TERM, then KILL, then the channel closed. A device that cannot be sent the
// signal only has the channel closed, which ends a command that goes on writing.
inline constexpr std::string_view kCommandCancelled =
    "Command cancelled: its channel was closed; a command that prints nothing more may still be "
    "running on the device";
inline constexpr std::string_view kCommandCancelledByTerm =
    "Command cancelled: it ended on the TERM signal and its channel was closed";
inline constexpr std::string_view kCommandCancelledByKill =
    "Command cancelled: it did not end on the TERM signal but on KILL; its channel was closed";
inline constexpr std::string_view kCommandCancelledIgnored =
    "Command cancelled: it did not end on the TERM or KILL signal and its channel was closed; it may "
    "still be running on the device";
// "Connection test timed out: no answer from HOST:PORT within 30 seconds" (kWithin and
// kSeconds from ssh/ssh_texts.h)
inline constexpr std::string_view kTestTimedOut = "Connection test timed out: no answer from ";
// "Host key not trusted: HOST:PORT now presents TYPE SHA256:…, not the key that was
// confirmed; nothing was changed"
inline constexpr std::string_view kHostKeyNotTrusted = "Host key not trusted: ";
inline constexpr std::string_view kHostKeyNowPresents = " now presents ";
inline constexpr std::string_view kHostKeyNotConfirmed = ", not the key that was confirmed; nothing was changed";

// "invalid port: 99999" (recorded_host_keys)
inline constexpr std::string_view kInvalidPort = "invalid port: ";

// Diagnostic lines.
// "send command: 'COMMAND'" (keys and password masked)
inline constexpr std::string_view kSendCommandPrefix = "send command: '";
inline constexpr std::string_view kSendCommandSuffix = "'";
inline constexpr std::string_view kLoggingIn = "Logging in";
// "state.logged_in: true"
inline constexpr std::string_view kLoggedInPrefix = "state.logged_in: ";
// The connection test's, without a line break: "Exited with status 0", "Terminated by signal KILL"
inline constexpr std::string_view kExitedWithStatusDiag = "Exited with status ";
inline constexpr std::string_view kTerminatedBySignalDiag = "Terminated by signal ";

// Fixed command of the connection test.
inline constexpr std::string_view kTestCommand = "ip addr show";

}  // namespace orvo::texts
