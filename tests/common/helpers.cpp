/*
 * Gives tests real peers on the loopback address and turns asynchronous replies and diagnostics
 * into plain values to compare. The sockets made here bind to port 0, let the kernel pick a free
 * port and read the number back, so no port is fixed in advance. The simulated device is a child
 * process that reports its port over a pipe before its constructor returns. Constructors acquire a
 * process, socket or sink and destructors give it back, so each object must outlive the calls that
 * use it.
 */
#include "helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace orvo::test {

Device::Device(Options options) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {"/usr/bin/python3", ORVO_DEVICE_SCRIPT,
                                     "--port", std::to_string(options.port),
                                     "--user", "orvo", "--password", "kelp",
                                     "--sandbox", options.sandbox.string(),
                                     "--host-key", options.host_key.string(),
                                     "--key-type", options.key_type};
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        // The pointers lead into the strings of args, which must stay unchanged until execv; the
        // list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test program, which must
        // not run or be flushed twice.
        _exit(127);
    }
    // While the parent held this write end, read could never report end of file; closed, a device
    // that dies early ends the loop at once instead of after 20 seconds.
    close(out[1]);
    // Wait for "PORT <n>".
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (line.rfind("PORT ", 0) != 0) {
        // A constructor that throws gets no destructor call, so the child has to be ended and
        // reaped here.
        stop();
        throw std::runtime_error("the simulated device did not start: " + line);
    }
    // For "PORT 40123\n" the text from index 5 is "40123\n", and stoi stops at the newline.
    port_ = std::stoi(line.substr(5));
}

Device::~Device() { stop(); }

void Device::stop() {
    // Makes a second call harmless, as when a test stops the device before the destructor does. It
    // also keeps -1 away from kill, where it would address every process that may be signalled.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

DiagCapture::DiagCapture() {
    diag::set_sink([this](diag::Stream stream, std::string_view text) {
        std::lock_guard lock(mutex_);
        (stream == diag::Stream::out ? out_ : err_).append(text);
    });
}

// The sink holds a pointer to this object, so it is replaced before the mutex and strings are
// destroyed.
DiagCapture::~DiagCapture() { diag::set_sink({}); }

namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\nb\n" gives two lines, with no empty one after the last newline; empty text gives none.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

std::vector<std::string> DiagCapture::out() const {
    std::lock_guard lock(mutex_);
    return split_lines(out_);
}

std::vector<std::string> DiagCapture::err() const {
    std::lock_guard lock(mutex_);
    return split_lines(err_);
}

Answer call(Dispatcher& dispatcher, const std::string& name, const nlohmann::json& args,
            std::chrono::seconds limit) {
    // Shared with the callback, so an answer that comes after the time limit still finds a live
    // promise. The limit counts from the return of dispatch, not from its start.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatcher.dispatch(name, args, [promise](Answer answer) { promise->set_value(std::move(answer)); });
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << name << " was not answered within " << limit.count() << " s";
        return std::unexpected("no answer");
    }
    return future.get();
}

FakeServer::FakeServer(std::string greeting) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 8) != 0)
        throw std::runtime_error("cannot listen");
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, greeting = std::move(greeting)] {
        for (;;) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            if (greeting.empty()) {
                accepted_.push_back(client);  // silent: keep it open until the end
            } else {
                if (write(client, greeting.data(), greeting.size()) < 0) {}
                close(client);
            }
        }
    });
}

FakeServer::~FakeServer() {
    // Wakes the thread blocked in accept, which then fails and ends the loop. Closing waits until
    // after the join, so the thread never uses a closed descriptor, and accepted_ can be read
    // without a lock.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    for (const int fd : accepted_) close(fd);
}

int unused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

RefusingPort::RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) close(fd_);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened gives an empty string, just as an empty file does.
    content << in.rdbuf();
    return content.str();
}

}  // namespace orvo::test
