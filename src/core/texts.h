#pragma once
// The backend's own texts: answers, error prefixes and diagnostic lines. Tests compare
// against these constants literally.

#include <string_view>

namespace orvo::texts {

// Command bridge.
inline constexpr std::string_view kCommandPrefix = "command ";
inline constexpr std::string_view kNotFoundSuffix = " not found";
inline constexpr std::string_view kMissingKey = " missing required key ";
inline constexpr std::string_view kExpectedString = ", expected a string";
inline constexpr std::string_view kHandlerFailed = " ended unexpectedly: ";

// Answers.
inline constexpr std::string_view kGreetPrefix = "Hello, ";
inline constexpr std::string_view kGreetSuffix = "!";
inline constexpr std::string_view kSessionCreated = "SSH Session Created";
inline constexpr std::string_view kSessionDisconnected = "SSH Session Disconnected";
inline constexpr std::string_view kPoisoned = "the mutex was poisoned";
inline constexpr std::string_view kCancelRequested = "Cancel requested";

// Error prefixes.
inline constexpr std::string_view kFailedToConnect = "Failed to connect: ";
inline constexpr std::string_view kFailedToCreateSession = "Failed to create session: ";
inline constexpr std::string_view kFailedToAuthenticate = "Failed to authenticate: ";
inline constexpr std::string_view kFailedToCreateChannel = "Failed to create channel: ";
inline constexpr std::string_view kFailedToDisconnect = "Failed to disconnect: ";
inline constexpr std::string_view kExitedWithStatus = "Command error, exited with status ";
inline constexpr std::string_view kTerminatedBySignal = "Command error, terminated by signal ";
inline constexpr std::string_view kNulInAuth =
    "provided data contained a nul byte and could not be used as as string";

// Errors whose wording is ours.
inline constexpr std::string_view kNoSession = "No SSH session: connect to a device first";
inline constexpr std::string_view kHandshakeFailed = "SSH handshake failed: ";
inline constexpr std::string_view kHandshakeTimedOut = "SSH handshake timed out: no answer from ";
inline constexpr std::string_view kAuthTimedOut = "Authentication timed out: no answer from ";
inline constexpr std::string_view kWithin = " within ";
inline constexpr std::string_view kSeconds = " seconds";
inline constexpr std::string_view kTestTimedOut = "Connection test timed out: no answer from ";
inline constexpr std::string_view kHostKeyChanged = "Host key verification failed: the host key of ";
// "… the device now presents TYPE SHA256:… instead of TYPE SHA256:…. …": the page and
// scripts read the two keys from this form.
inline constexpr std::string_view kHostKeyChangedMid = " has changed; the device now presents ";
inline constexpr std::string_view kHostKeyInsteadOf = " instead of ";
inline constexpr std::string_view kHostKeyChangedEnd =
    ". The connection was refused before the password was sent; trust the new key only if the device shows the "
    "same fingerprint.";
inline constexpr std::string_view kHostKeyTrusted = "Host key trusted";
inline constexpr std::string_view kHostKeyNotTrusted = "Host key not trusted: ";
inline constexpr std::string_view kHostKeyNowPresents = " now presents ";
inline constexpr std::string_view kHostKeyNotConfirmed = ", not the key that was confirmed; nothing was changed";
inline constexpr std::string_view kKnownHostsLeftAlone = "; the file was left as it is";
inline constexpr std::string_view kHostKeyUnavailable = "Host key check failed: ";
inline constexpr std::string_view kFailedToExec = "Failed to start command: ";
inline constexpr std::string_view kNulInCommand = "the command contains a NUL character";
inline constexpr std::string_view kFailedToRead = "Failed to read command output: ";
inline constexpr std::string_view kFailedToCloseChannel = "Failed to close channel: ";
inline constexpr std::string_view kNoCommandRunning = "No command is running";
// libssh2 1.10 cannot signal the remote process; closing the channel ends only a command
// that goes on writing.
inline constexpr std::string_view kCommandCancelled =
    "Command cancelled: its channel was closed; a command that prints nothing more may still be "
    "running on the device";

// libssh2's own text for a wait that ran out, also used when the read loop counts the
// silence itself.
inline constexpr std::string_view kSocketTimedOut = "Timed out waiting on socket";

// Diagnostic lines.
inline constexpr std::string_view kAuthenticated = "Authenticated!";
inline constexpr std::string_view kConnectedToServer = "Connected to the server!";
inline constexpr std::string_view kSendCommandPrefix = "send command: '";
inline constexpr std::string_view kSendCommandSuffix = "'";
inline constexpr std::string_view kLoggingIn = "Logging in";
inline constexpr std::string_view kLoggedInPrefix = "state.logged_in: ";
inline constexpr std::string_view kExitedWithStatusDiag = "Exited with status ";
inline constexpr std::string_view kTerminatedBySignalDiag = "Terminated by signal ";

// Fixed command of the connection test.
inline constexpr std::string_view kTestCommand = "ip addr show";

}  // namespace orvo::texts
