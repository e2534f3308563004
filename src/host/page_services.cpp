#include "host/page_services.h"

#include <exception>
#include <string>

#include "host/host_texts.h"

namespace orvo::host {

using nlohmann::json;

namespace {

std::string not_allowed(const std::string& service) {
    return std::string(texts::kServicePrefix) + service + std::string(texts::kNotAllowed);
}

std::expected<std::string, std::string> text_member(const json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_string())
        return std::unexpected(std::string("invalid service call: `") + key + "` must be a text");
    return it->get<std::string>();
}

}  // namespace

PageServices::PageServices(const FileService& files, Clipboard& clipboard, SecretStore& secrets,
                           Post post, DialogService* dialogs)
    : files_(files), clipboard_(clipboard), secrets_(secrets), post_(std::move(post)), dialogs_(dialogs) {}

void PageServices::handle(const json& args, const Reply& reply) {
    auto module_it = args.find("module");
    auto message_it = args.find("message");
    if (module_it == args.end() || !module_it->is_string() || message_it == args.end() ||
        !message_it->is_object() || !message_it->contains("cmd") ||
        !(*message_it)["cmd"].is_string()) {
        reply(std::unexpected(std::string(
            "invalid service call: expected {\"module\": text, \"message\": {\"cmd\": text, ...}}")));
        return;
    }
    const std::string module = module_it->get<std::string>();
    const json& message = *message_it;
    const std::string cmd = message["cmd"].get<std::string>();

    if (module == "Fs" && FileService::is_file_command(cmd)) {
        post_([this, message, reply] {
            try {
                reply(files_.handle(message));
            } catch (const std::exception& e) {
                reply(std::unexpected(std::string("file service failed: ") + e.what()));
            }
        });
        return;
    }
    if (module == "Clipboard" && cmd == "writeText") {
        auto data = text_member(message, "data");
        if (!data) return reply(std::unexpected(data.error()));
        auto written = clipboard_.write_text(*data);
        if (!written) return reply(std::unexpected(written.error()));
        return reply(json(nullptr));
    }
    if (module == "Secret" && (cmd == "get" || cmd == "set" || cmd == "clear")) {
        handle_secret(cmd, message, reply);
        return;
    }
    if (module == "Dialog" && dialogs_ != nullptr && DialogService::is_dialog_command(cmd)) {
        dialogs_->handle(message, reply);
        return;
    }
    reply(std::unexpected(not_allowed(module + "." + cmd)));
}

void PageServices::handle_secret(const std::string& cmd, const json& message, const Reply& reply) {
    auto key = text_member(message, "key");
    if (!key) return reply(std::unexpected(key.error()));
    std::string value;
    if (cmd == "set") {
        auto v = text_member(message, "value");
        if (!v) return reply(std::unexpected(v.error()));
        value = std::move(*v);
    }
    post_([this, cmd, key = *key, value = std::move(value), reply] {
        try {
            if (cmd == "get") {
                auto got = secrets_.get(key);
                if (!got) return reply(std::unexpected(got.error()));
                return reply(*got ? json(**got) : json(nullptr));
            }
            auto done = cmd == "set" ? secrets_.set(key, value) : secrets_.clear(key);
            if (!done) return reply(std::unexpected(done.error()));
            reply(json(nullptr));
        } catch (const std::exception& e) {
            reply(std::unexpected(std::string(texts::kSecretUnavailable) + e.what()));
        }
    });
}

}  // namespace orvo::host
