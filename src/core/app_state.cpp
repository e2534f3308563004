/*
 * Ties use of the shared state to a Guard that owns the mutex, and turns an exception unwinding
 * through that guard into a mark the next taker meets. Taking the mutex and reading the mark form
 * one step, so lock and try_lock hand out data_ only while it is unmarked; nothing here clears the
 * mark.
 */
#include "core/app_state.h"

#include "ssh/session.h"

namespace orvo {

// Defined here because destroying the unique_ptr needs SshSession to be complete.
StateData::StateData() = default;
StateData::~StateData() = default;
StateData::StateData(StateData&&) noexcept = default;
StateData& StateData::operator=(StateData&&) noexcept = default;

AppState::AppState() = default;
AppState::~AppState() = default;

AppState::Guard::Guard(AppState& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner),
      data_(&owner.data_),
      lock_(std::move(lock)),
      exceptions_at_entry_(std::uncaught_exceptions()) {}

AppState::Guard::Guard(Guard&& other) noexcept
    : owner_(other.owner_),
      data_(other.data_),
      lock_(std::move(other.lock_)),
      exceptions_at_entry_(other.exceptions_at_entry_) {
    // Without an owner, the moved-from guard's destructor marks nothing.
    other.owner_ = nullptr;
}

AppState::Guard::~Guard() {
    // Leaving by an exception means the handler may have left the state half-changed.
    if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_)
        owner_->poisoned_.store(true);
}

std::expected<AppState::Guard, CommandError> AppState::lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Read under the mutex, so a waiter sees the mark its predecessor set before unlocking.
    if (poisoned_.load()) return std::unexpected(CommandError::poisoned());
    return Guard(*this, std::move(lock));
}

std::optional<std::expected<AppState::Guard, CommandError>> AppState::try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    if (poisoned_.load()) return std::unexpected(CommandError::poisoned());
    return Guard(*this, std::move(lock));
}

AppState::Guard AppState::lock_even_if_poisoned() {
    return Guard(*this, std::unique_lock<std::mutex>(mutex_));
}

}  // namespace orvo
