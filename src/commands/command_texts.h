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
inline constexpr std::string_view kCommandCancelledKillNotSent =
    "Command cancelled: it did not end on the TERM signal and the KILL signal could not be sent; its channel "
    "was closed, and it may still be running on the device";
// A device that signals the command's shell alone (Dropbear): what the shell started goes on.
inline constexpr std::string_view kCommandCancelledShellByTerm =
    "Command cancelled: its shell ended on the TERM signal and its channel was closed; commands the shell "
    "started may still be running on the device";
inline constexpr std::string_view kCommandCancelledShellByKill =
    "Command cancelled: its shell did not end on the TERM signal but on KILL; its channel was closed, and "
    "commands the shell started may still be running on the device";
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

// Gateways, the connection password and key set-up.
inline constexpr std::string_view kGatewayCreated = "Gateway Session Created";
inline constexpr std::string_view kGatewayClosed = "Gateway Session Closed";
// "invalid login method: METHOD (password, key or agent)"
inline constexpr std::string_view kBadLoginMethod = "invalid login method: ";
inline constexpr std::string_view kBadLoginMethodEnd = " (password, key or agent)";
inline constexpr std::string_view kConnectionPasswordSet = "Connection password set";
inline constexpr std::string_view kConnectionPasswordEmpty = "The password of the connection cannot be empty";
inline constexpr std::string_view kSessionHasPassword =
    "This session logged in with a password, which is the password of the connection";
// A key or agent session without a password: refused before anything is sent. The page asks
// for the password on this text.
inline constexpr std::string_view kCommandNeedsPassword =
    "This command uses ${CONNECTION_PASS}: enter the password of the connection";
inline constexpr std::string_view kKeyLoginSetUp = "Key login set up";
// Abort of a connect through a gateway: "Connect cancelled: the connection through the gateway
// HOST:PORT was closed, and the gateway's session with it"
inline constexpr std::string_view kConnectCancelled = "Connect cancelled: the connection through the gateway ";
inline constexpr std::string_view kConnectCancelledEnd = " was closed, and the gateway's session with it";
// set_up_key_login: "Key login not set up: WHY". When the proof fails: "Key login not set up:
// the device did not accept the key PATH after its line was added to ~/.ssh/authorized_keys:
// WHY; the line was removed again"
inline constexpr std::string_view kKeySetUpFailed = "Key login not set up: ";
inline constexpr std::string_view kKeySetUpNoPublic = "cannot read the public key ";
inline constexpr std::string_view kKeySetUpNotPublic = " is not a public key file";
inline constexpr std::string_view kKeySetUpNotItsHalf = " is not the public half of ";
inline constexpr std::string_view kKeySetUpNeedsPassword = "it is set up from a session logged in by password";
inline constexpr std::string_view kKeySetUpNotAdded = "the key could not be added on the device: ";
inline constexpr std::string_view kKeySetUpNotAccepted = "the device did not accept the key ";
inline constexpr std::string_view kKeySetUpAfterAdding = " after its line was added to ~/.ssh/authorized_keys: ";
inline constexpr std::string_view kKeySetUpStrictModes =
    " can be written by its group or by others, which the SSH server refuses (StrictModes)";
inline constexpr std::string_view kKeySetUpOtherFile =
    " (its SSH server may read the keys from another file: AuthorizedKeysFile)";
inline constexpr std::string_view kKeySetUpLineRemoved = "; the line was removed again";
inline constexpr std::string_view kKeySetUpLineLeft = "; the line was there before and is left as it was";
inline constexpr std::string_view kKeySetUpLineNotRemoved = "; the line could not be removed again";
// create_own_key.
inline constexpr std::string_view kOwnKeyNeedsPassphrase = "The program's own key needs a passphrase";
inline constexpr std::string_view kOwnKeyPassphraseLine = "The passphrase of the program's own key must be one line";
inline constexpr std::string_view kOwnKeyNoFolder =
    "The program's own key cannot be kept: the application-data folder cannot be determined";
// "The program's own key could not be made: DETAIL"
inline constexpr std::string_view kOwnKeyFailed = "The program's own key could not be made: ";
// "The passphrase does not open the program's own key PATH: DETAIL"
inline constexpr std::string_view kOwnKeyNotOpened = "The passphrase does not open the program's own key ";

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
