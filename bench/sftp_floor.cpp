// orvo-sftp-floor: libssh2's own SFTP loop, the floor under the file benchmarks. It logs in
// as the program does (the same session set-up, so the same cipher and MAC), then moves one
// file with nothing around the loop: no hash, no progress, no temporary name, no checks.
//
//   orvo-sftp-floor --port P --user U get REMOTE        read into one reused buffer, keep nothing
//   orvo-sftp-floor --port P --user U put LOCAL REMOTE  write the local file's bytes
//   orvo-sftp-floor --port P --user U methods           print "cipher/mac" of the session
//
// The password comes from the environment (ORVO_BENCH_PASS). Prints the seconds from opening
// the remote file to closing it. The buffer is the transfers' piece (2 MiB), so that libssh2
// pipelines as many requests as it does for the program.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "commands/files_common.h"
#include "ssh/session.h"

namespace {

[[noreturn]] void die(const std::string& message) {
    std::cerr << "orvo-sftp-floor: " << message << std::endl;
    std::exit(2);
}

std::string last_error(LIBSSH2_SESSION* session) {
    char* text = nullptr;
    libssh2_session_last_error(session, &text, nullptr, 0);
    return text ? text : "?";
}

}  // namespace

int main(int argc, char** argv) {
    std::string port, user, action, a, b;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") port = argv[i + 1];
        else if (option == "--user") user = argv[i + 1];
        else die("unknown option " + option);
    }
    if (i < argc) action = argv[i++];
    if (i < argc) a = argv[i++];
    if (i < argc) b = argv[i++];
    const char* pass = std::getenv("ORVO_BENCH_PASS");
    if (port.empty() || user.empty() || !pass) die("--port, --user and ORVO_BENCH_PASS are needed");
    if (action != "methods" && action != "get" && action != "put") die("get, put or methods");

    orvo::init_ssh_library();
    auto session = orvo::open_session("127.0.0.1", port, user, pass, orvo::Deadline(std::chrono::seconds(10)),
                                      orvo::OpenStyle::connect);
    if (!session) die("session: " + session.error());
    LIBSSH2_SESSION* s = (*session)->raw();
    libssh2_session_set_timeout(s, 10000);
    if (action == "methods") {
        const char* crypt = libssh2_session_methods(s, LIBSSH2_METHOD_CRYPT_SC);
        const char* mac = libssh2_session_methods(s, LIBSSH2_METHOD_MAC_SC);
        std::printf("%s/%s\n", crypt ? crypt : "?", mac ? mac : "?");
        return 0;
    }
    LIBSSH2_SFTP* sftp = libssh2_sftp_init(s);
    if (!sftp) die("sftp: " + last_error(s));
    const std::size_t piece = orvo::commands::kTransferPiece;
    auto buffer = std::make_unique_for_overwrite<char[]>(piece);
    std::uint64_t moved = 0;
    const auto start = std::chrono::steady_clock::now();
    if (action == "get") {
        LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open(sftp, a.c_str(), LIBSSH2_FXF_READ, 0);
        if (!file) die("open " + a + ": " + last_error(s));
        for (ssize_t n; (n = libssh2_sftp_read(file, buffer.get(), piece)) != 0;) {
            if (n < 0) die("read: " + last_error(s));
            moved += static_cast<std::uint64_t>(n);
        }
        libssh2_sftp_close_handle(file);
    } else {
        const int local = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
        if (local < 0) die("cannot read " + a);
        LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open(
            sftp, b.c_str(), LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0600);
        if (!file) die("open " + b + ": " + last_error(s));
        for (ssize_t got; (got = ::read(local, buffer.get(), piece)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const ssize_t n = libssh2_sftp_write(file, buffer.get() + at, static_cast<std::size_t>(got - at));
                if (n < 0) die("write: " + last_error(s));
                at += n;
            }
            moved += static_cast<std::uint64_t>(got);
        }
        libssh2_sftp_close_handle(file);
        ::close(local);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    libssh2_sftp_shutdown(sftp);
    std::printf("%.6f %llu\n", seconds, static_cast<unsigned long long>(moved));
    return 0;
}
