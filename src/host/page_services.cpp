/*
 * Routes a page's service call to the module it names. The constructor fills the list of modules
 * from what the platform lends; handle() checks the call's shape, looks the module up by name and
 * passes it the command, the message and the reply. Calls of the wrong shape or for an unlisted
 * module are answered here with an error.
 */
#include "host/page_services.h"

#include <string>

#include "host/device_book.h"
#include "host/file_service.h"

namespace orvo::host {

using nlohmann::json;

PageServices::PageServices(const Platform& platform, Post post) {
    // The allow-list: every module the page may call, with the operations of its table. A new
    // service is one line here.
    modules_.push_back(std::make_unique<TableModule<FileService>>(post, platform.app_data));
    modules_.push_back(std::make_unique<TableModule<DeviceBookService>>(post, platform.app_data));
    modules_.push_back(std::make_unique<TableModule<ClipboardService>>(post, platform.clipboard));
    modules_.push_back(std::make_unique<TableModule<SecretService>>(post, platform.secrets));
    if (platform.dialogs)
        modules_.push_back(std::make_unique<TableModule<DialogService>>(post, *platform.dialogs, post, platform.preset,
                                                                        platform.after, SaveLimits{}, platform.grants));
}

void PageServices::handle(const json& args, const Reply& reply) {
    // find() on something other than an object gives end(), so odd arguments end in the refusal
    // below.
    auto module_it = args.find("module");
    auto message_it = args.find("message");
    // The order matters: each test relies on the ones before it, and `[]` on a const object needs
    // the key to exist.
    if (module_it == args.end() || !module_it->is_string() || message_it == args.end() ||
        !message_it->is_object() || !message_it->contains("cmd") ||
        !(*message_it)["cmd"].is_string()) {
        reply(std::unexpected(std::string(
            "invalid service call: expected {\"module\": text, \"message\": {\"cmd\": text, ...}}")));
        return;
    }
    const auto& module = module_it->get_ref<const std::string&>();
    const json& message = *message_it;
    const auto& cmd = message["cmd"].get_ref<const std::string&>();
    // The module takes over the duty to reply; returning here keeps the refusal below from
    // answering a second time.
    for (const auto& m : modules_)
        if (m->name() == module) return m->call(cmd, message, reply);
    reply(std::unexpected(not_allowed(module, cmd)));
}

void PageServices::page_loaded() {
    for (const auto& m : modules_) m->page_loaded();
}

}  // namespace orvo::host
