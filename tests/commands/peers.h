#pragma once
// The peers the behaviour tables run against: the simulated device, and Debian's own OpenSSH
// sshd and Dropbear (tests/device/servers.sh; they need root), each on 127.0.0.1 with a login
// and host keys of its own, so parallel suites never share one.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers.h"

namespace orvo::test {

inline const std::vector<std::string> kPeers = {"SimulatedDevice", "OpenSSH", "Dropbear"};

inline bool simulated(const std::string& peer) { return peer == "SimulatedDevice"; }

// Debian's servers need root. A run in CI (CI=true) or as root must start them: there a peer
// that does not come up fails its cases with the reason and the server's log. Only a run
// without root elsewhere (a developer's) skips them, and ctest counts the skips.
inline bool servers_required() {
    const char* ci = std::getenv("CI");
    return (ci && std::string(ci) == "true") || ::geteuid() == 0;
}

// Standard output of a shell command line.
inline std::string shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// One started peer, stopped when it goes. `variant`: "" a stock device; "rsa" only an RSA host
// key; "kbdint" logins by keyboard-interactive only, where the server has it (Dropbear has no
// keyboard-interactive login: its variant refuses password logins and offers public keys alone).
class Peer {
public:
    Peer(const std::string& name, const std::string& variant, const std::filesystem::path& state)
        : state_(state) {
        std::filesystem::create_directories(state);
        if (simulated(name)) {
            start_simulated(variant);
            return;
        }
        std::string kind = name == "OpenSSH" ? "openssh" : "dropbear";
        if (variant == "rsa") kind += "-rsa";
        if (variant == "kbdint") kind += name == "OpenSSH" ? "-kbdint" : "-nopass";
        if (::geteuid() != 0) {
            failure_ = name + " (" + kind + ") needs root: Debian's servers run with a throwaway user of their own";
            return;
        }
        // Standard output is "PORT USER PASSWORD"; a failed start says why on standard error,
        // with the server's log, and leaves nothing behind.
        const std::string said =
            shell(std::string(ORVO_SERVERS_SCRIPT) + " start " + kind + " " + state.string() + " 2>&1");
        std::istringstream endpoint(said);
        endpoint >> port_ >> user_ >> pass_;
        server_ = true;
        if (port_.empty() || port_.find_first_not_of("0123456789") != std::string::npos || pass_.empty()) {
            port_.clear();
            user_.clear();
            failure_ = name + " (" + kind + ") did not start:\n" + said;
        }
    }
    ~Peer() {
        if (server_) shell(std::string(ORVO_SERVERS_SCRIPT) + " stop " + state_.string() + " >/dev/null 2>&1");
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool up() const { return !port_.empty() && !user_.empty(); }
    // Why it is not up: no root, or what servers.sh said, the server's log included.
    const std::string& failure() const { return failure_; }
    const std::string& port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& pass() const { return pass_; }
    // The host key types it presents ("ed25519", "ecdsa", "rsa").
    std::vector<std::string> key_types() const { return key_types_; }
    // "ssh-rsa AAAA…" of its host key of that type, as ssh-keygen writes it.
    std::string public_key(const std::string& type) const {
        const std::string line = read_file(state_ / ("host_" + type + ".pub"));
        return line.substr(0, line.find_first_of(" \n", line.find(' ') + 1));
    }
    std::string fingerprint(const std::string& type) const {
        const std::string line = shell("ssh-keygen -lf " + (state_ / ("host_" + type + ".pub")).string());
        const auto start = line.find("SHA256:");
        return line.substr(start, line.find(' ', start) - start);
    }
    std::string log() const { return read_file(state_ / "server.log"); }
    // The processes it runs for its user whose command line is `command`, by PID.
    std::string running(const std::string& command) const {
        if (server_) return shell("pgrep -u " + user_ + " -x -f '" + command + "'");
        // The simulated device runs commands as this user: its own carry its mark.
        std::string found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string line = read_proc(entry.path() / "cmdline");
            for (char& c : line)
                if (c == '\0') c = ' ';
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (line == command && read_proc(entry.path() / "environ").find(mark_ + '\0') != std::string::npos)
                found += pid + "\n";
        }
        return found;
    }

private:
    static std::string read_proc(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void start_simulated(const std::string& variant) {
        const std::string type = variant == "rsa" ? "rsa" : "ecdsa";
        key_types_ = {type};
        mark_ = "ORVO_PEER_MARK=" + state_.filename().string() + "-" + std::to_string(::getpid());
        std::filesystem::create_directories(state_ / "sandbox");
        std::map<std::string, std::string> env = {{"ORVO_PEER_MARK", mark_.substr(mark_.find('=') + 1)}};
        if (variant == "kbdint") env["ORVO_DEVICE_AUTH"] = "keyboard-interactive";
        device_ = std::make_unique<Device>(Device::Options{
            state_ / "sandbox", state_ / ("host_" + type), type == "rsa" ? "ssh-rsa" : "ecdsa-sha2-nistp256", 0, env});
        shell("ssh-keygen -y -f " + (state_ / ("host_" + type)).string() + " > " +
              (state_ / ("host_" + type + ".pub")).string());
        port_ = device_->port_text();
        user_ = "orvo";
        pass_ = "kelp";
    }

    std::filesystem::path state_;
    bool server_ = false;
    std::unique_ptr<Device> device_;
    std::string mark_;
    std::string port_, user_, pass_;
    std::string failure_;
    std::vector<std::string> key_types_ = {"ed25519", "ecdsa", "rsa"};
};

}  // namespace orvo::test
