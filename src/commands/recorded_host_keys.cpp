#include "commands/command_texts.h"
#include "commands/commands.h"
#include "ssh/known_hosts.h"

namespace orvo::commands {

std::expected<RecordedHostKeys, CommandError> recorded_host_keys(const std::string& host, const std::string& port) {
    // A port as the device book keeps it: a decimal number, 1 to 65535.
    unsigned long number = 0;
    const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (digits) number = std::stoul(port);
    if (!digits || number == 0 || number > 65535)
        return std::unexpected(CommandError::message(std::string(texts::kInvalidPort) + port));
    auto recorded = recorded_entries(host, static_cast<std::uint16_t>(number));
    if (!recorded) return std::unexpected(CommandError::message(std::move(recorded.error())));
    RecordedHostKeys answer{std::move(recorded->name), {}};
    for (auto& entry : recorded->entries) answer.lines.push_back(std::move(entry.line));
    return answer;
}

}  // namespace orvo::commands
