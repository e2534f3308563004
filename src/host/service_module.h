#pragma once
// What every page service module shares: one table of operations (the command name the page
// sends and the member that answers it), the way the page services reach a module, and the
// texts of a refused or failed call.

#include <chrono>
#include <concepts>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/answer.h"

namespace orvo::host {

// An operation's answer when it is ready at once.
using Result = std::expected<nlohmann::json, std::string>;

// Runs a blocking task off the UI thread (the task pool).
using Post = std::function<void(std::function<void()>)>;

// Runs a task on the UI thread once `delay` has passed.
using After = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

// One row of a service's operations table. `Run` is a member of the service that answers a
// Result, or one that takes the Reply and answers it later (a question put to the user).
template <class Run>
struct Operation {
    std::string_view cmd;
    Run run;
};

template <class Run>
const Operation<Run>* find_operation(std::span<const Operation<Run>> table, std::string_view cmd) {
    for (const auto& op : table)
        if (op.cmd == cmd) return &op;
    return nullptr;
}

// "service `Fs.removeFile` is not in the allow-list"
std::string not_allowed(std::string_view module, std::string_view cmd);

// The text member `key` of a call, or "invalid KIND call: `KEY` must be a text".
std::expected<std::string, std::string> text_member(const nlohmann::json& message, std::string_view key,
                                                    std::string_view kind);

// A system call that failed on `path`: "path: PATH[NOTE]: REASON (os error N)".
std::string failure(const std::filesystem::path& path, int err, std::string_view note = {});

// A page service module as the allow-list sees it.
class ServiceModule {
public:
    virtual ~ServiceModule() = default;
    virtual std::string_view name() const = 0;
    virtual std::vector<std::string_view> commands() const = 0;
    // Called on the UI thread; answers exactly once, on the UI thread or a pool thread. A
    // command the module does not offer is refused as not in the allow-list.
    virtual void call(std::string_view cmd, const nlohmann::json& message, const Reply& reply) = 0;
    // The page was loaded again: whatever it had under way is dropped. On the UI thread.
    virtual void page_loaded() {}
};

// Where the operations of a service that answers at once run.
enum class RunsOn {
    ui,    // on the calling UI thread (the toolkit's clipboard)
    pool,  // as a task on the pool, because they block; an exception answers kFailed and its text
};

// A service made a module. `Service` names itself (kModule) and lists its operations
// (operations()); operations that answer a Result run where kRunsOn says, those that take the
// Reply are called on the UI thread. A service with page_loaded() hears of reloads.
template <class Service>
class TableModule final : public ServiceModule {
public:
    template <class... Args>
    explicit TableModule(Post post, Args&&... args) : service_(std::forward<Args>(args)...), post_(std::move(post)) {}

    std::string_view name() const override { return Service::kModule; }

    std::vector<std::string_view> commands() const override {
        std::vector<std::string_view> names;
        for (const auto& op : Service::operations()) names.push_back(op.cmd);
        return names;
    }

    void call(std::string_view cmd, const nlohmann::json& message, const Reply& reply) override {
        const auto* op = find_operation(Service::operations(), cmd);
        if (op == nullptr) return reply(std::unexpected(not_allowed(Service::kModule, cmd)));
        const auto run = op->run;
        if constexpr (std::is_invocable_v<decltype(run), Service&, const nlohmann::json&, const Reply&>) {
            (service_.*run)(message, reply);
        } else if constexpr (Service::kRunsOn == RunsOn::ui) {
            reply((service_.*run)(message));
        } else {
            post_([this, run, message, reply] {
                try {
                    reply((service_.*run)(message));
                } catch (const std::exception& e) {
                    reply(std::unexpected(std::string(Service::kFailed) + e.what()));
                }
            });
        }
    }

    void page_loaded() override {
        if constexpr (requires(Service& s) { s.page_loaded(); }) service_.page_loaded();
    }

    Service& service() { return service_; }

private:
    Service service_;
    Post post_;
};

}  // namespace orvo::host
