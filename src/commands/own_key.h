#pragma once
// Debian's ssh-keygen, for the program's own key and for the fingerprints of public keys.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "base/child_process.h"

namespace orvo::commands {

// Runs ssh-keygen with `arguments`, answering its passphrase questions with `passphrase`
// through SSH_ASKPASS (SSH_ASKPASS_REQUIRE=force).
std::expected<ProgramResult, std::string> run_ssh_keygen(const std::vector<std::string>& arguments,
                                                         const std::string& passphrase,
                                                         std::chrono::milliseconds limit);

// "SHA256:…" of the public key in `public_key_file`, or ssh-keygen's complaint.
std::expected<std::string, std::string> public_key_fingerprint(const std::string& public_key_file,
                                                                std::chrono::milliseconds limit);

}  // namespace orvo::commands
