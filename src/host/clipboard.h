#pragma once
// The system clipboard: the platform's side, and the page's module "Clipboard" on top of it.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/service_module.h"

namespace orvo::host {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the whole content (every earlier format) with the Unicode text. Called on the
    // UI thread.
    virtual std::expected<void, std::string> write_text(const std::string& text) = 0;
};

// "Clipboard" module commands:
//   writeText {data} → null
class ClipboardService {
public:
    static constexpr std::string_view kModule = "Clipboard";
    // The toolkit's clipboard belongs to the UI thread.
    static constexpr RunsOn kRunsOn = RunsOn::ui;

    explicit ClipboardService(Clipboard& clipboard) : clipboard_(clipboard) {}

    using Operation = host::Operation<Result (ClipboardService::*)(const nlohmann::json& message)>;
    static std::span<const Operation> operations();

    Result write_text(const nlohmann::json& message);

private:
    Clipboard& clipboard_;
};

}  // namespace orvo::host
