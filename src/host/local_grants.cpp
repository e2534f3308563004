/*
 * Keeps a short list of local paths chosen for a transfer and lets a page call use each grant
 * once. A chooser's path enters through grant(), and refuse_ungranted() takes it out again when a
 * pull or push names it. One mutex guards the list.
 */
#include "host/local_grants.h"

#include <algorithm>

#include "host/host_texts.h"

namespace orvo::host {

void LocalGrants::grant(Use use, const std::filesystem::path& path) {
    const std::lock_guard lock(mutex_);
    // The oldest sits at the front: a 17th grant pushes out the first.
    if (grants_.size() >= kMaxGrants) grants_.erase(grants_.begin());
    grants_.push_back({use, path.string()});
}

bool LocalGrants::take(Use use, std::string_view path) {
    const std::lock_guard lock(mutex_);
    // The text must match exactly, and a path granted for pulling does not serve a push.
    const auto it = std::find_if(grants_.begin(), grants_.end(),
                                 [&](const Grant& g) { return g.use == use && g.path == path; });
    if (it == grants_.end()) return false;
    // Erased under the same lock as the search, so two calls cannot use one grant.
    grants_.erase(it);
    return true;
}

void LocalGrants::clear() {
    const std::lock_guard lock(mutex_);
    grants_.clear();
}

std::optional<std::string> refuse_ungranted(LocalGrants& grants, std::string_view command, const nlohmann::json& args) {
    LocalGrants::Use use;
    if (command == "pull_file")
        use = LocalGrants::Use::pull_into;
    else if (command == "push_file")
        use = LocalGrants::Use::push_from;
    else
        return std::nullopt;
    // A call without a text here is left to the backend, which names what is wrong with it.
    const auto path = args.is_object() ? args.find("localPath") : args.end();
    if (!args.is_object() || path == args.end() || !path->is_string()) return std::nullopt;
    const auto& text = path->get_ref<const std::string&>();
    if (grants.take(use, text)) return std::nullopt;
    return std::string(use == LocalGrants::Use::pull_into ? texts::kNotChosenPull : texts::kNotChosenPush) + text +
           std::string(texts::kNotChosenSuffix);
}

}  // namespace orvo::host
