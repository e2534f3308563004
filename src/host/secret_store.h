#pragma once
// Protected per-user storage for small secrets (the remembered connection password).
// Calls may block on the storage daemon: run them on the task pool.

#include <expected>
#include <optional>
#include <string>

namespace orvo::host {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::expected<std::optional<std::string>, std::string> get(const std::string& key) = 0;
    virtual std::expected<void, std::string> set(const std::string& key, const std::string& value) = 0;
    virtual std::expected<void, std::string> clear(const std::string& key) = 0;
};

}  // namespace orvo::host
