/*
 * Applies one change to the device book on disk per call. A command checks the members that belong
 * to it alone and hands a small function to change, which checks the device named in the message,
 * locks the folder, reads and checks the book, runs the function on the device list and replaces
 * the file. The lock spans both the read and the write, so a change is not based on a list that
 * another holder of the lock has since replaced. A refusal before the replacement leaves the file
 * as it was, and no book is kept in memory between calls.
 */
#include "host/device_book.h"

#include <cerrno>
#include <cmath>
#include <optional>
#include <utility>

#include <fcntl.h>

#include "base/append_file.h"
#include "base/atomic_file.h"
#include "base/folder_lock.h"
#include "base/utf8.h"
#include "host/host_texts.h"

namespace orvo::host {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kKind = "device book";

template <class Json>
bool is_port(const Json& v) {
    // An unsigned value too large for long long turns negative here and is refused as well:
    // 18446744073709551615 becomes -1.
    if (v.is_number_integer()) return v.template get<long long>() >= 1 && v.template get<long long>() <= 65535;
    // 22.0 is the number 22 to the page too.
    if (!v.is_number_float()) return false;
    const double d = v.template get<double>();
    return d >= 1 && d <= 65535 && std::floor(d) == d;
}

// A required text must be there and not be empty; an optional one may be absent or empty, but a
// value of another type fails either way. These helpers are templates because the message is plain
// json and the book is ordered_json.
template <class Json>
bool text_at(const Json& d, const char* key, bool required) {
    auto it = d.find(key);
    if (it == d.end()) return !required;
    return it->is_string() && (!required || !it->template get_ref<const std::string&>().empty());
}

// The three members that name a device: a non-empty address and user and a port.
template <class Json>
bool names_a_device(const Json& d) {
    if (!d.is_object() || !text_at(d, "address", true) || !text_at(d, "user", true)) return false;
    auto port = d.find("port");
    return port != d.end() && is_port(*port);
}

// Looks only at the members named here, so an entry with further ones, such as `login`, still
// counts as a device.
bool is_device(const ordered_json& d) {
    if (!names_a_device(d) || !text_at(d, "name", false) || !text_at(d, "lastConnected", false)) return false;
    if (auto remember = d.find("rememberPassword"); remember != d.end() && !remember->is_boolean()) return false;
    if (auto gateway = d.find("gateway"); gateway != d.end() && !names_a_device(*gateway)) return false;
    return true;
}

// The entry must already have passed names_a_device, since `at` throws on a missing member. Ports
// are compared as doubles, so a stored 22.0 matches a key's 22.
bool same_hop(const ordered_json& d, const std::string& address, long long port, const std::string& user) {
    return d.at("address") == address && d.at("port").get<double>() == static_cast<double>(port) &&
           d.at("user") == user;
}

// A device is its three members and, behind a gateway, the gateway's three: the same address
// behind two gateways is two devices.
bool same_device(const ordered_json& d, const DeviceBookService::Hop& key, const std::optional<DeviceBookService::Hop>& gateway) {
    if (!same_hop(d, key.address, key.port, key.user)) return false;
    auto g = d.find("gateway");
    // A key without a gateway matches only entries that have no `gateway` member, so a change to a
    // direct device leaves the same address behind a gateway alone.
    if (!gateway) return g == d.end();
    return g != d.end() && same_hop(*g, gateway->address, gateway->port, gateway->user);
}

// Why a gateway cannot serve, or nothing: a gateway reaches its device directly (two hops at
// most), and a device is not its own gateway.
template <class Json>
std::optional<std::string> gateway_fault(const Json& gateway, const Json& device) {
    if (gateway.contains("gateway")) return std::string(texts::kGatewayBehindGateway);
    // All three members must agree for this fault: another user or port at the same address is
    // another device and may serve as the gateway.
    if (gateway.at("address") == device.at("address") && gateway.at("user") == device.at("user") &&
        gateway.at("port").template get<double>() == device.at("port").template get<double>())
        return std::string(texts::kGatewayItself);
    return std::nullopt;
}

// Makes the bare entry of a device the book does not have yet: the naming members in a fixed
// order, and `gateway` only when the key has one, because same_device tells direct entries by its
// absence.
ordered_json entry_of(const DeviceBookService::Key& key) {
    ordered_json entry = {{"address", key.address}, {"port", key.port}, {"user", key.user}};
    if (key.gateway)
        entry["gateway"] = {{"address", key.gateway->address}, {"port", key.gateway->port}, {"user", key.gateway->user}};
    return entry;
}

}  // namespace

std::span<const DeviceBookService::Operation> DeviceBookService::operations() {
    static constexpr Operation kOperations[] = {
        {"record", &DeviceBookService::record},
        {"rename", &DeviceBookService::rename},
        {"forget", &DeviceBookService::forget},
        {"add", &DeviceBookService::add},
    };
    return kOperations;
}

std::optional<std::string> DeviceBookService::not_a_book(const ordered_json& doc) {
    auto devices = doc.is_object() ? doc.find("devices") : doc.end();
    if (!doc.is_object() || devices == doc.end() || !devices->is_array())
        return std::string(texts::kNotABook) + "no list \"devices\"";
    for (std::size_t i = 0; i < devices->size(); ++i)
    {
        const auto& d = (*devices)[i];
        // Must come before gateway_fault, which reads the naming members with `at`. Entries count
        // from 1 in the reason, so a bad devices[1] is reported as entry 2. An empty list passes,
        // and so do two entries for one device.
        if (!is_device(d))
            return std::string(texts::kNotABook) + "entry " + std::to_string(i + 1) + " is not a device";
        if (auto gateway = d.find("gateway"); gateway != d.end())
            if (auto fault = gateway_fault(*gateway, d))
                return std::string(texts::kNotABook) + "entry " + std::to_string(i + 1) + ": " + *fault;
    }
    return std::nullopt;
}

// Calls `apply` at most once, under the folder's lock, with a checked key and a list whose entries
// have all passed is_device; the commands' functions rely on that when they compare entries. An
// error from `apply` ends the call before anything is written.
DeviceBookService::Result DeviceBookService::change(const json& message, const Change& apply) const {
    auto address = text_member(message, "address", kKind);
    if (!address) return std::unexpected(address.error());
    auto user = text_member(message, "user", kKind);
    if (!user) return std::unexpected(user.error());
    auto port = message.find("port");
    if (address->empty() || user->empty() || port == message.end() || !port->is_number_integer() ||
        port->get<long long>() < 1 || port->get<long long>() > 65535)
        return std::unexpected("invalid device book call: a device is a non-empty `address` and `user` and a "
                               "`port` from 1 to 65535");
    Key key{{*address, port->get<long long>(), *user}, std::nullopt};
    if (auto gateway = message.find("gateway"); gateway != message.end()) {
        if (!names_a_device(*gateway))
            return std::unexpected("invalid device book call: a `gateway` is a non-empty `address` and `user` and a "
                                   "`port` from 1 to 65535");
        if (auto fault = gateway_fault(*gateway, message))
            return std::unexpected("invalid device book call: " + *fault);
        // names_a_device also accepts a port written as 22.0; the conversion makes it 22 in the
        // key.
        key.gateway = Hop{gateway->at("address").get<std::string>(), gateway->at("port").get<long long>(),
                          gateway->at("user").get<std::string>()};
    }
    if (!app_data_) return std::unexpected(std::string(texts::kNoBaseFolder));

    const fs::path folder_path = *app_data_ / kFolder;
    const fs::path path = folder_path / kFile;
    // The folder below the application-data folder is opened as the file service opens it:
    // never through a link.
    const UniqueFd app_data = open_folder(*app_data_);
    if (!app_data) return std::unexpected(failure(path, errno));
    const UniqueFd folder(
        ::openat(app_data.get(), std::string(kFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // With O_DIRECTORY and O_NOFOLLOW together, Linux reports a link in this place as ENOTDIR, so
    // that code is turned into ELOOP, the usual one for a refused link. A plain file in this place
    // is reported the same way.
    if (!folder) return std::unexpected(failure(path, errno == ENOTDIR ? ELOOP : errno));
    // Lives until the function returns, so reading, changing and replacing happen as one step. It
    // is declared after `folder` and therefore goes before that descriptor is closed.
    const FolderLock lock(folder.get());
    if (lock.error() != 0) return std::unexpected(failure(path, lock.error()));

    std::string text;
    // Stands when the file does not exist yet: ENOENT is let through below, and the first change
    // starts from an empty list.
    ordered_json book = {{"devices", ordered_json::array()}};
    if (const int err = read_file_at(folder.get(), std::string(kFile), text); err != 0 && err != ENOENT)
        return std::unexpected(failure(path, err));
    else if (err == 0) {
        // A book that is not one is never written over: the page sets it aside when it reads it.
        if (!is_valid_utf8(text))
            return std::unexpected(std::string(texts::kPathPrefix) + path.string() + ": " + std::string(texts::kNotUtf8));
        // With exceptions turned off, text that is not JSON gives a discarded value instead of a
        // throw. The ordered type is what keeps unknown members in their places through the later
        // dump.
        book = ordered_json::parse(text, nullptr, false);
        if (book.is_discarded())
            return std::unexpected(std::string(texts::kPathPrefix) + path.string() + ": " +
                                   std::string(texts::kNotABook) + "not JSON text");
        if (auto reason = not_a_book(book))
            return std::unexpected(std::string(texts::kPathPrefix) + path.string() + ": " + *reason);
    }

    if (auto applied = apply(book["devices"], key); !applied) return std::unexpected(applied.error());
    // Reached even when `apply` found nothing to change, so the caller gets the current book as
    // its answer in that case too.
    const std::string written = book.dump();
    if (const int err = replace_file_at(folder.get(), std::string(kFile), written); err != 0)
        return std::unexpected(failure(path, err));
    return written;
}

DeviceBookService::Result DeviceBookService::record(const json& message) const {
    auto when = text_member(message, "lastConnected", kKind);
    if (!when) return std::unexpected(when.error());
    auto remember = message.find("rememberPassword");
    if (remember == message.end() || !remember->is_boolean())
        return std::unexpected("invalid device book call: `rememberPassword` must be true or false");
    const bool keep = remember->get<bool>();
    // How the device was logged in to, when the page says so: the method, the key file's path
    // (never a key) and the agent's key that worked. Left out, the entry keeps what it has.
    auto login = message.find("login");
    if (login != message.end() &&
        (!login->is_string() || (*login != "password" && *login != "key" && *login != "agent")))
        return std::unexpected("invalid device book call: `login` must be \"password\", \"key\" or \"agent\"");
    // Three cases stay apart: an absent member leaves its optional without a value and the entry
    // untouched, an empty text removes the member, and other text sets it.
    std::optional<std::string> key_file, identity;
    for (auto [member, value] : {std::pair{"keyFile", &key_file}, std::pair{"identity", &identity}}) {
        if (!message.contains(member)) continue;
        auto text = text_member(message, member, kKind);
        if (!text) return std::unexpected(text.error());
        *value = std::move(*text);
    }
    return change(message, [&](ordered_json& devices, const Key& key) -> std::expected<void, std::string> {
        // Used as it is only when no stored entry matches; a match replaces it whole, and so
        // brings along its name and unknown members.
        ordered_json entry = entry_of(key);
        ordered_json rest = ordered_json::array();
        bool found = false;
        // For the list A, B, C, recording B gives B, A, C. A second entry for B further down is
        // not merged but stays in its place among the rest.
        for (auto& d : devices) {
            // The first entry of the device moves to the front; any other stays where it is.
            if (!found && same_device(d, key, key.gateway)) {
                // Moving entries out of `devices` is fine because the whole list is replaced by
                // `rest` afterwards.
                entry = std::move(d);
                found = true;
            } else {
                rest.push_back(std::move(d));
            }
        }
        // Assigning to a member the entry already has keeps its position; a new member goes to the
        // end.
        entry["lastConnected"] = *when;
        entry["rememberPassword"] = keep;
        if (login != message.end()) entry["login"] = *login;
        // An empty text removes the member.
        for (auto [member, value] : {std::pair{"keyFile", &key_file}, std::pair{"identity", &identity}}) {
            if (!*value) continue;
            // Erasing first means that a member set again moves to the end of the entry.
            entry.erase(member);
            if (!(*value)->empty()) entry[member] = **value;
        }
        rest.insert(rest.begin(), std::move(entry));
        devices = std::move(rest);
        return {};
    });
}

DeviceBookService::Result DeviceBookService::rename(const json& message) const {
    auto name = text_member(message, "name", kKind);
    if (!name) return std::unexpected(name.error());
    return change(message, [&](ordered_json& devices, const Key& key) -> std::expected<void, std::string> {
        // Goes on after a match, so duplicate entries of the device all get the name. When none
        // matches, the list stays as it is and the call still succeeds.
        for (auto& d : devices) {
            if (!same_device(d, key, key.gateway)) continue;
            // Removed and set again, so that the name comes last, as the page writes it.
            d.erase("name");
            if (!name->empty()) d["name"] = *name;
        }
        return {};
    });
}

DeviceBookService::Result DeviceBookService::forget(const json& message) const {
    // Entries that do not match keep their order. Forgetting a device that is not in the book is
    // not an error.
    return change(message, [](ordered_json& devices, const Key& key) -> std::expected<void, std::string> {
        ordered_json kept = ordered_json::array();
        for (auto& d : devices)
            if (!same_device(d, key, key.gateway)) kept.push_back(std::move(d));
        devices = std::move(kept);
        return {};
    });
}

DeviceBookService::Result DeviceBookService::add(const json& message) const {
    return change(message, [](ordered_json& devices, const Key& key) -> std::expected<void, std::string> {
        // Returning success without touching the list makes a repeated add harmless: the stored
        // entry keeps its name, login and position.
        for (const auto& d : devices)
            if (same_device(d, key, key.gateway)) return {};
        devices.push_back(entry_of(key));
        return {};
    });
}

}  // namespace orvo::host
