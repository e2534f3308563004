#pragma once
// The texts of the file commands (list_remote_files, pull_file, push_file). Tests compare
// against them literally. A sentence built from parts has the parts side by side under a
// comment with the whole sentence.

#include <string_view>

namespace orvo::texts {

// "Unknown transfer method: ftp (sftp, scp, shell or empty for the first that works)"
inline constexpr std::string_view kUnknownMethod = "Unknown transfer method: ";
inline constexpr std::string_view kUnknownMethodSuffix = " (sftp, scp, shell or empty for the first that works)";
// "Listing a folder needs SFTP or the shell; SCP only moves files"
inline constexpr std::string_view kScpCannotList = "Listing a folder needs SFTP or the shell; SCP only moves files";
// "The device offers no SFTP: Error { … }" and the like, for a forced method.
inline constexpr std::string_view kNoSftp = "The device offers no SFTP: ";
inline constexpr std::string_view kNoScp = "The device offers no SCP: ";
// "Cannot list /etc/x: No such file or directory" (the device's words after the colon)
inline constexpr std::string_view kCannotList = "Cannot list ";
inline constexpr std::string_view kCannotPull = "Cannot pull ";
inline constexpr std::string_view kCannotPush = "Cannot push to ";
inline constexpr std::string_view kCannotRead = "Cannot read ";
inline constexpr std::string_view kCannotWrite = "Cannot write ";
// "Cannot pull /var/log: it is a folder (pull it into a file named .tar.gz)"
inline constexpr std::string_view kIsFolder = ": it is a folder";
inline constexpr std::string_view kIsNotFile = ": it is not a regular file";
inline constexpr std::string_view kPullFolderHint = " (pull it into a file named .tar.gz)";
// "Cannot pull /var/log: a folder is packed by the device's tar over the shell"
inline constexpr std::string_view kFolderByShell = ": a folder is packed by the device's tar over the shell";
// "Cannot push to /etc/app.conf: the file exists (push again with replace to replace it)"
inline constexpr std::string_view kRemoteExists = ": the file exists (push again with replace to replace it)";
// "Cannot pull /var/log/big: it changed while it was pulled (1000 bytes expected, 2000 moved)"
inline constexpr std::string_view kChangedWhileMoved = ": it changed while it was moved (";
inline constexpr std::string_view kBytesExpected = " bytes expected, ";
inline constexpr std::string_view kBytesMoved = " moved)";
// "Cannot pull /x: the device's SHA-256 is A, the bytes moved have B"
inline constexpr std::string_view kChecksumMismatch = ": the device's SHA-256 is ";
inline constexpr std::string_view kChecksumMoved = ", the bytes moved have ";
// "Cannot pull /var/log: the device's archive is damaged: gzip: stdin: unexpected end of file"
inline constexpr std::string_view kArchiveDamaged = ": the archive is damaged: ";
inline constexpr std::string_view kNoTar = ": the device has no tar to pack a folder";
// "Transfer cancelled: nothing was kept"
inline constexpr std::string_view kTransferCancelled = "Transfer cancelled: nothing was kept";
// "…; the partial file /x/.orvo-part-… is left on the device and is removed at the next connection"
inline constexpr std::string_view kLeftOnDevice = "; the partial file ";
inline constexpr std::string_view kLeftOnDeviceSuffix = " is left on the device and is removed at the next connection";
// "Bad path: \x4 is not an escape (\\ for a backslash, \xNN for a byte)"
inline constexpr std::string_view kBadEscape = "Bad path: an escape must be \\\\ (a backslash) or \\xNN (a byte)";
inline constexpr std::string_view kEmptyPath = "Bad path: empty";
inline constexpr std::string_view kBadReplace = "replace must be \"true\" or \"false\"";

// As root ("Cannot pull /root/x: sudo did not accept the password of the connection").
inline constexpr std::string_view kSudoWrongPassword = "sudo did not accept the password of the connection";
inline constexpr std::string_view kNoSudo = "the device has no sudo";
// "…: sudo refused: orvo is not in the sudoers file."
inline constexpr std::string_view kSudoRefused = "sudo refused: ";
inline constexpr std::string_view kRootNeedsPassword = "As root needs the password of the connection";
// "As root moves files by the shell only: sftp cannot run under sudo"
inline constexpr std::string_view kRootByShell = "As root moves files by the shell only: ";
inline constexpr std::string_view kRootByShellSuffix = " cannot run under sudo";
inline constexpr std::string_view kBadAsRoot = "asRoot must be \"true\" or \"false\"";

}  // namespace orvo::texts
