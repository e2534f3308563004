#pragma once
// The page services reached under the reserved command name: files (on the task pool),
// clipboard (on the calling UI thread), protected storage (on the task pool), dialogs (asked
// on the UI thread, written on the task pool). Every other service is refused as not in the
// allow-list.

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"
#include "host/clipboard.h"
#include "host/dialogs.h"
#include "host/file_service.h"
#include "host/secret_store.h"

namespace orvo::host {

inline constexpr std::string_view kModuleCommand = "__orvo_module";

class PageServices {
public:
    // Runs a blocking task off the UI thread (the task pool).
    using Post = std::function<void(std::function<void()>)>;

    // Without `dialogs` (the headless tool's tests), Dialog calls are refused like any
    // service that is not on.
    PageServices(const FileService& files, Clipboard& clipboard, SecretStore& secrets, Post post,
                 DialogService* dialogs = nullptr);

    // `args` is {"module": M, "message": {"cmd": C, ...}}. Called on the UI thread; answers
    // exactly once, on the UI thread (clipboard, refusals) or a pool thread.
    void handle(const nlohmann::json& args, const Reply& reply);

private:
    void handle_secret(const std::string& cmd, const nlohmann::json& message, const Reply& reply);

    const FileService& files_;
    Clipboard& clipboard_;
    SecretStore& secrets_;
    Post post_;
    DialogService* dialogs_;
};

}  // namespace orvo::host
