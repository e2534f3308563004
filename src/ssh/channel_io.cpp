#include "ssh/channel_io.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <new>

#include "ssh/session.h"

namespace orvo {

namespace {

constexpr std::size_t least_room = 64 * 1024;

// Room reserved for an output before its first byte arrives: 1 GiB of address space where
// the system overcommits (its default), which the kernel backs page by page as bytes land,
// so it costs no memory until used; where memory is committed strictly it would hold that
// much back from everything else, so there the room starts small and grows.
std::size_t reserved_room() {
    static const std::size_t room = [] {
        std::ifstream mode("/proc/sys/vm/overcommit_memory");
        int value = 0;
        return mode >> value && value == 2 ? least_room : std::size_t{1} << 30;
    }();
    return room;
}

// Reads go straight into the string's spare room: no bounce buffer. With the room reserved
// up front, an output up to its size is never copied into a larger buffer, its unused tail
// costs no memory, and the answer text can be built in the same buffer; past it the string
// grows geometrically. A read is capped because libssh2 widens the channel's window by the
// read size and queues whatever the peer sends ahead in memory of its own.
constexpr std::size_t most_per_read = 256 * 1024;

void reserve_output_room(std::string& out) {
    if (out.capacity() - out.size() >= least_room) return;
    try {
        out.reserve(out.size() + reserved_room());
    } catch (const std::bad_alloc&) {
        out.reserve(out.size() + least_room);  // the reservation was refused (a limit)
    }
}

// One read appended to `out`: libssh2's answer.
ssize_t read_into(LIBSSH2_CHANNEL* channel, std::string& out) {
    const std::size_t had = out.size();
    const std::size_t room = std::min(out.capacity() - had, most_per_read);
    ssize_t n = 0;
    if (room == 0) {
        // Full: the next read is often only the end of file, so find out before growing.
        std::array<char, 16 * 1024> probe;
        n = libssh2_channel_read_ex(channel, 0, probe.data(), probe.size());
        if (n > 0) out.append(probe.data(), static_cast<std::size_t>(n));
    } else {
        out.resize_and_overwrite(had + room, [&](char* data, std::size_t) {
            n = libssh2_channel_read_ex(channel, 0, data + had, room);
            return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
    }
    return n;
}

}  // namespace

int read_stdout(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, std::string& out,
                const Deadline* deadline) {
    reserve_output_room(out);
    for (;;) {
        if (deadline) deadline->apply(session);
        const ssize_t n = read_into(channel, out);
        if (n < 0) return static_cast<int>(n);
        // libssh2 1.10 may answer 0 bytes before it reports end of file: stop on either.
        if (n == 0 || libssh2_channel_eof(channel)) break;
    }
    return 0;
}

SessionTimeout::SessionTimeout(LIBSSH2_SESSION* session)
    : session_(session), saved_(libssh2_session_get_timeout(session)) {}

SessionTimeout::SessionTimeout(LIBSSH2_SESSION* session, long ms) : SessionTimeout(session) {
    libssh2_session_set_timeout(session, std::max(ms, 1L));  // 0 would mean no limit at all
}

SessionTimeout::~SessionTimeout() { libssh2_session_set_timeout(session_, saved_); }

ReadOutcome read_stdout_paced(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, std::string& out,
                              const ReadPacing& pacing) {
    using std::chrono::milliseconds;
    using clock = std::chrono::steady_clock;
    const SessionTimeout restore(session);
    std::unique_ptr<char[]> buffer;
    if (pacing.sink)
        buffer = std::make_unique_for_overwrite<char[]>(most_per_read);
    else
        reserve_output_room(out);

    auto last_output = clock::now();
    for (;;) {
        if (pacing.cancelled && pacing.cancelled()) return {ReadEnd::cancelled, 0};
        const auto now = clock::now();
        if (now >= pacing.until) return {ReadEnd::time_up, 0};
        const auto quiet = now - last_output;
        if (quiet >= pacing.silence) return {ReadEnd::silent, LIBSSH2_ERROR_TIMEOUT};
        milliseconds wait = std::min(pacing.slice, std::chrono::ceil<milliseconds>(pacing.silence - quiet));
        if (pacing.until != clock::time_point::max())
            wait = std::min(wait, std::chrono::ceil<milliseconds>(pacing.until - now));
        if (pacing.sink) wait = std::min(wait, pacing.sink->pass_on_due());
        // A wait that ends without output answers LIBSSH2_ERROR_TIMEOUT ("Timed out waiting
        // on socket", or "API timeout expired" when libssh2's whole-second clock ticked
        // meanwhile); half a packet read so far stays in libssh2 for the next read.
        libssh2_session_set_timeout(session, std::max<long>(static_cast<long>(wait.count()), 1));

        ssize_t n = 0;
        if (pacing.sink) {
            n = libssh2_channel_read_ex(channel, 0, buffer.get(), most_per_read);
            if (n > 0) pacing.sink->data(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
        } else {
            n = read_into(channel, out);
        }
        if (n == LIBSSH2_ERROR_TIMEOUT) continue;
        if (n < 0) return {ReadEnd::failed, static_cast<int>(n)};
        last_output = clock::now();
        // libssh2 1.10 may answer 0 bytes before it reports end of file: stop on either.
        if (n == 0 || libssh2_channel_eof(channel)) break;
    }
    return {ReadEnd::eof, 0};
}

std::string exit_signal(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) {
    char* name = nullptr;
    size_t length = 0;
    if (libssh2_channel_get_exit_signal(channel, &name, &length, nullptr, nullptr, nullptr, nullptr) != 0 ||
        !name)
        return {};
    std::string result(name, length);
    libssh2_free(session, name);
    return result;
}

}  // namespace orvo
