/*
 * Looks up the host key lines already recorded for a device, reached directly or through a
 * gateway, and returns them with the name they are filed under. Both entry points turn their port
 * texts into numbers first, then ask for the recorded entries and keep only the text line of each.
 * The direct lookup gets the name back together with the entries, while the gateway one builds the
 * name first and searches by it.
 */
#include "commands/command_texts.h"
#include "commands/commands.h"
#include "ssh/known_hosts.h"
#include "ssh/session.h"

#include <optional>

namespace orvo::commands {

namespace {

// A port as the device book keeps it: a decimal number, 1 to 65535.
std::optional<std::uint16_t> port_number(const std::string& port) {
    // The cap of five digits keeps std::stoul from throwing on overflow. "99999" still gets
    // through here and fails the range check below, as does "00000", while "00022" is accepted as
    // 22.
    const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return std::nullopt;
    const unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

}  // namespace

std::expected<RecordedHostKeys, CommandError> recorded_host_keys(const std::string& host, const std::string& port) {
    const auto number = port_number(port);
    if (!number) return std::unexpected(CommandError::message(std::string(texts::kInvalidPort) + port));
    auto recorded = recorded_entries(host, *number);
    if (!recorded) return std::unexpected(CommandError::message(std::move(recorded.error())));
    RecordedHostKeys answer{std::move(recorded->name), {}};
    for (auto& entry : recorded->entries) answer.lines.push_back(std::move(entry.line));
    return answer;
}

std::expected<RecordedHostKeys, CommandError> recorded_host_keys_via(const std::string& host, const std::string& port,
                                                                     const std::string& gateway_host,
                                                                     const std::string& gateway_port) {
    const auto number = port_number(port);
    if (!number) return std::unexpected(CommandError::message(std::string(texts::kInvalidPort) + port));
    const auto gateway_number = port_number(gateway_port);
    if (!gateway_number) return std::unexpected(CommandError::message(std::string(texts::kInvalidPort) + gateway_port));
    // Both ports go in as numbers, so "022" and "22" lead to the same name.
    const std::string name = gateway_entry_name(host, *number, gateway_host, *gateway_number);
    auto entries = recorded_entries_named(name);
    if (!entries) return std::unexpected(CommandError::message(std::move(entries.error())));
    RecordedHostKeys answer{name, {}};
    for (auto& entry : *entries) answer.lines.push_back(std::move(entry.line));
    return answer;
}

}  // namespace orvo::commands
