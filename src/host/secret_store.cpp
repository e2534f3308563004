/*
 * Turns the page's get, set and clear messages into calls on the platform's store. Each method
 * first takes its texts out of the message, then asks the store, and passes the first error on
 * unchanged.
 */
#include "host/secret_store.h"

namespace orvo::host {

std::span<const SecretService::Operation> SecretService::operations() {
    // Static, because the returned span only points at the table.
    static constexpr Operation kOperations[] = {
        {"get", &SecretService::get},
        {"set", &SecretService::set},
        {"clear", &SecretService::clear},
    };
    return kOperations;
}

Result SecretService::get(const nlohmann::json& message) {
    auto key = text_member(message, "key", "service");
    if (!key) return std::unexpected(key.error());
    auto got = store_.get(*key);
    if (!got) return std::unexpected(got.error());
    // Null tells the page that nothing is kept; an empty text that was stored comes back as "".
    return *got ? nlohmann::json(**got) : nlohmann::json(nullptr);
}

Result SecretService::set(const nlohmann::json& message) {
    auto key = text_member(message, "key", "service");
    if (!key) return std::unexpected(key.error());
    // Both texts are checked before the store is touched, so a malformed call changes nothing.
    auto value = text_member(message, "value", "service");
    if (!value) return std::unexpected(value.error());
    if (auto done = store_.set(*key, *value); !done) return std::unexpected(done.error());
    return nullptr;
}

Result SecretService::clear(const nlohmann::json& message) {
    auto key = text_member(message, "key", "service");
    if (!key) return std::unexpected(key.error());
    if (auto done = store_.clear(*key); !done) return std::unexpected(done.error());
    return nullptr;
}

}  // namespace orvo::host
