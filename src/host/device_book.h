#pragma once
// The device book's file (data/devices.json), changed one change at a time: each call reads
// the book as it is on disk under the lock of its folder, applies its one change and writes
// it back, so that two windows never write over each other's devices. Members the page does
// not know, of the book and of its devices, are kept as they are, in their order.
//
// "DeviceBook" module commands (every one names a device by `address`, `port`, `user`, and for
// a device reached through another one of the book, `gateway` {address, port, user}; each
// answers the book's text as written):
//   record {…, lastConnected, rememberPassword} → the device first, added or updated
//          (with login "password" | "key" | "agent", keyFile and identity where given: how it
//          was logged in to; an empty keyFile or identity removes the member)
//   rename {…, name}                            → its name set; an empty name removes it
//   forget {…}                                  → every entry of the device removed
//   add    {…}                                  → the device added last, unless it is there

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/service_module.h"

namespace orvo::host {

class DeviceBookService {
public:
    using Result = host::Result;

    static constexpr std::string_view kModule = "DeviceBook";
    static constexpr RunsOn kRunsOn = RunsOn::pool;
    static constexpr std::string_view kFailed = "device book service failed: ";
    // Where the book lives in the application-data folder.
    static constexpr std::string_view kFolder = "data";
    static constexpr std::string_view kFile = "devices.json";

    // nullopt: the application-data folder could not be determined; every call fails.
    explicit DeviceBookService(std::optional<std::filesystem::path> app_data) : app_data_(std::move(app_data)) {}

    using Operation = host::Operation<Result (DeviceBookService::*)(const nlohmann::json& message) const>;
    static std::span<const Operation> operations();

    Result record(const nlohmann::json& message) const;
    Result rename(const nlohmann::json& message) const;
    Result forget(const nlohmann::json& message) const;
    Result add(const nlohmann::json& message) const;

    // The reason a text is not a device book (as the page words it), or nothing.
    static std::optional<std::string> not_a_book(const nlohmann::ordered_json& doc);

    // One hop's three members: the device's own, or its gateway's.
    struct Hop {
        std::string address;
        long long port;
        std::string user;
    };
    struct Key : Hop {
        std::optional<Hop> gateway;
    };

private:
    using Change = std::function<std::expected<void, std::string>(nlohmann::ordered_json& devices, const Key& key)>;

    Result change(const nlohmann::json& message, const Change& apply) const;

    std::optional<std::filesystem::path> app_data_;
};

}  // namespace orvo::host
