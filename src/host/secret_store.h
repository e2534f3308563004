#pragma once
// Protected per-user storage for small secrets (the passwords kept per device): the
// platform's store, and the page's module "Secret" on top of it.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/host_texts.h"
#include "host/service_module.h"

namespace orvo::host {

// Calls may block on the storage daemon: run them on the task pool.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::expected<std::optional<std::string>, std::string> get(const std::string& key) = 0;
    virtual std::expected<void, std::string> set(const std::string& key, const std::string& value) = 0;
    virtual std::expected<void, std::string> clear(const std::string& key) = 0;
};

// "Secret" module commands:
//   get   {key}        → the text kept under key, or null
//   set   {key, value} → null
//   clear {key}        → null
class SecretService {
public:
    static constexpr std::string_view kModule = "Secret";
    static constexpr RunsOn kRunsOn = RunsOn::pool;
    static constexpr std::string_view kFailed = texts::kSecretUnavailable;

    explicit SecretService(SecretStore& store) : store_(store) {}

    using Operation = host::Operation<Result (SecretService::*)(const nlohmann::json& message)>;
    static std::span<const Operation> operations();

    Result get(const nlohmann::json& message);
    Result set(const nlohmann::json& message);
    Result clear(const nlohmann::json& message);

private:
    SecretStore& store_;
};

}  // namespace orvo::host
