#pragma once
// The SSH layer's texts: opening a session, the host-key check, waits on the socket, and
// its diagnostic lines. Tests compare against them literally.

#include <string_view>

namespace orvo::texts {

// Opening a session; each prefix is followed by the cause.
inline constexpr std::string_view kFailedToConnect = "Failed to connect: ";
inline constexpr std::string_view kFailedToCreateSession = "Failed to create session: ";
inline constexpr std::string_view kFailedToAuthenticate = "Failed to authenticate: ";
inline constexpr std::string_view kHandshakeFailed = "SSH handshake failed: ";
// An IPv4 address in one of the older numeric forms, inside "Failed to connect: Error { kind:
// InvalidInput, message: "…" }":
// "TEXT is not a plain IPv4 address; type it as A.B.C.D"
// "TEXT is not a plain IPv4 address; with its leading zeros it could mean A.B.C.D or, read as
// octal, E.F.G.H: type it without leading zeros"
inline constexpr std::string_view kNotPlainIpv4 = " is not a plain IPv4 address; ";
inline constexpr std::string_view kTypeItAs = "type it as ";
inline constexpr std::string_view kLeadingZerosCouldMean = "with its leading zeros it could mean ";
inline constexpr std::string_view kOrReadAsOctal = " or, read as octal, ";
inline constexpr std::string_view kTypeWithoutLeadingZeros = ": type it without leading zeros";
inline constexpr std::string_view kNulInAuth =
    "provided data contained a nul byte and could not be used as as string";

// "SSH handshake timed out: no answer from HOST:PORT within 10 seconds"
// "Authentication timed out: no answer from HOST:PORT within 10 seconds"
inline constexpr std::string_view kHandshakeTimedOut = "SSH handshake timed out: no answer from ";
inline constexpr std::string_view kAuthTimedOut = "Authentication timed out: no answer from ";
inline constexpr std::string_view kWithin = " within ";
// Through a gateway: "Failed to connect: the gateway GWHOST:GWPORT refused to forward to
// HOST:PORT (AllowTcpForwarding may be off)", "... the gateway GWHOST:GWPORT could not reach
// HOST:PORT: DETAIL", "... the gateway GWHOST:GWPORT gave no answer for HOST:PORT within N seconds"
inline constexpr std::string_view kGatewayPrefix = "the gateway ";
inline constexpr std::string_view kGatewayRefusedForward = " refused to forward to ";
inline constexpr std::string_view kGatewayForwardingOff = " (AllowTcpForwarding may be off)";
inline constexpr std::string_view kGatewayCouldNotReach = " could not reach ";
inline constexpr std::string_view kGatewayNoAnswer = " gave no answer for ";
inline constexpr std::string_view kGatewayCut = " was closed";
inline constexpr std::string_view kSeconds = " seconds";

// "Host key verification failed: the host key of HOST:PORT has changed; the device now
// presents TYPE SHA256:… instead of TYPE SHA256:…. The connection was refused before the
// password was sent; trust the new key only if the device shows the same fingerprint."
// The page and scripts read the two keys from this form.
inline constexpr std::string_view kHostKeyChanged = "Host key verification failed: the host key of ";
inline constexpr std::string_view kHostKeyChangedMid = " has changed; the device now presents ";
inline constexpr std::string_view kHostKeyInsteadOf = " instead of ";
inline constexpr std::string_view kHostKeyChangedEnd =
    ". The connection was refused before the password was sent; trust the new key only if the device shows the "
    "same fingerprint.";

// "Host key check failed: cannot use PATH: DETAIL; the file was left as it is"
inline constexpr std::string_view kHostKeyUnavailable = "Host key check failed: ";
inline constexpr std::string_view kKnownHostsLeftAlone = "; the file was left as it is";

// Key login. "The key file PATH …": the file is named as given.
inline constexpr std::string_view kKeyFile = "The key file ";
// "Cannot read the key file PATH: No such file or directory"
inline constexpr std::string_view kKeyFileUnreadable = "Cannot read the key file ";
inline constexpr std::string_view kKeyFileIsPublic =
    " is a public key: choose the private key beside it (the same name without .pub)";
// "The key file PATH is a PuTTY key (.ppk), which … puttygen PATH -O private-openssh -o NEW_FILE …"
inline constexpr std::string_view kKeyFileIsPutty =
    " is a PuTTY key (.ppk), which this program does not read: convert it to an OpenSSH key with puttygen ";
inline constexpr std::string_view kKeyFileIsPuttyEnd =
    " -O private-openssh -o NEW_FILE (Debian package putty-tools) and choose NEW_FILE";
inline constexpr std::string_view kKeyFileNoKey = " is not a private key (OpenSSH or PEM format)";
inline constexpr std::string_view kKeyFileTooBig = " is too big to be a private key";
// "The key file PATH could not be used: LIBSSH2'S MESSAGE" (a key type libssh2 cannot use)
inline constexpr std::string_view kKeyFileUnusable = " could not be used: ";
inline constexpr std::string_view kKeyNeedsPassphrase = " is encrypted: enter its passphrase";
// "Wrong passphrase for the key file PATH"
inline constexpr std::string_view kKeyWrongPassphrase = "Wrong passphrase for the key file ";
// "Authentication failed (username/public key): the device refused the key PATH for user USER"
inline constexpr std::string_view kKeyRefused =
    "Authentication failed (username/public key): the device refused the key ";
inline constexpr std::string_view kForUser = " for user ";
// "Authentication failed: the device does not accept key logins (it offers: password)"
inline constexpr std::string_view kNoKeyLogins = "Authentication failed: the device does not accept key logins (it offers: ";
inline constexpr std::string_view kNoKeyLoginsEnd = ")";

// The SSH agent.
inline constexpr std::string_view kNoAgent = "No SSH agent: SSH_AUTH_SOCK is not set";
// "Cannot reach the SSH agent at SOCKET: DETAIL"
inline constexpr std::string_view kAgentUnreachable = "Cannot reach the SSH agent at ";
inline constexpr std::string_view kAgentEmpty = "The SSH agent holds no keys: add one with ssh-add";
// "Authentication failed (username/agent): the device refused every key of the SSH agent (8) for user USER"
inline constexpr std::string_view kAgentRefused =
    "Authentication failed (username/agent): the device refused every key of the SSH agent (";
inline constexpr std::string_view kAgentRefusedMid = ") for user ";

// libssh2's own text for a wait that ran out, also used when the read loop counts the
// silence itself.
inline constexpr std::string_view kSocketTimedOut = "Timed out waiting on socket";

// Diagnostic lines.
inline constexpr std::string_view kConnectedToServer = "Connected to the server!";
inline constexpr std::string_view kAuthenticated = "Authenticated!";

}  // namespace orvo::texts
