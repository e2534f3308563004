#pragma once
// The mark through which another thread asks the running remote command to stop. It is
// apart from the state lock, which the running command holds: raising it never waits,
// and the command polls it between its short waits for output.

#include <atomic>
#include <cstdint>

namespace orvo {

class CancelMark {
public:
    // Held by a command for as long as it runs.
    class Running {
    public:
        explicit Running(CancelMark& mark) : mark_(mark), ticket_(mark.next_.fetch_add(1) + 1) {
            mark_.running_.store(ticket_);
        }
        ~Running() { mark_.running_.store(0); }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

        bool cancelled() const { return mark_.cancelled_.load() == ticket_; }

    private:
        CancelMark& mark_;
        std::uint64_t ticket_;
    };

    // Raises the mark of the command running now; false when none runs. A raise that meets
    // the command's end marks a ticket no later command holds, so it can never stop one.
    bool raise() {
        const std::uint64_t ticket = running_.load();
        if (ticket == 0) return false;
        cancelled_.store(ticket);
        return true;
    }

private:
    std::atomic<std::uint64_t> next_{0};
    std::atomic<std::uint64_t> running_{0};
    std::atomic<std::uint64_t> cancelled_{0};
};

}  // namespace orvo
