#pragma once
// The page services reached under the reserved command name, as one allow-list of modules
// (page_services.cpp), each one table of operations: files and the device book (on the task
// pool), clipboard (on
// the calling UI thread), protected storage (on the task pool), dialogs (asked on the UI
// thread, written on the task pool). Every other service is refused as not in the allow-list.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/answer.h"
#include "host/clipboard.h"
#include "host/dialogs.h"
#include "host/local_grants.h"
#include "host/secret_store.h"
#include "host/service_module.h"

namespace orvo::host {

inline constexpr std::string_view kModuleCommand = "__orvo_module";

// What the platform lends the page services.
struct Platform {
    std::optional<std::filesystem::path> app_data;  // nullopt: every file call fails
    Clipboard& clipboard;
    SecretStore& secrets;
    // Without it (tests), Dialog calls are refused like any service that is not on.
    DialogUi* dialogs = nullptr;
    // Only with --automation: the page may preset the dialogs' answers (Dialog.preset).
    PresetDialogUi* preset = nullptr;
    // The dialog service's idle check of saves in pieces.
    After after = {};
    // The transfers' local files chosen in the dialogs; without it those choosers are refused.
    LocalGrants* grants = nullptr;
};

class PageServices {
public:
    PageServices(const Platform& platform, Post post);

    // `args` is {"module": M, "message": {"cmd": C, ...}}. Called on the UI thread; answers
    // exactly once, on the UI thread (clipboard, refusals) or a pool thread.
    void handle(const nlohmann::json& args, const Reply& reply);

    // The page was loaded again; on the UI thread.
    void page_loaded();

    // The allow-list, in its order.
    const std::vector<std::unique_ptr<ServiceModule>>& modules() const { return modules_; }

private:
    std::vector<std::unique_ptr<ServiceModule>> modules_;
};

}  // namespace orvo::host
