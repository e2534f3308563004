#pragma once
// The local files the page may have a transfer read or write: only those the person chose in a
// native chooser (or dropped on the window) for that purpose. The chooser grants its path once;
// pull_file and push_file calls from the page name it back and use the grant up, and a call
// naming any other local path is refused before it reaches the backend. The page's own file
// scope is untouched.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::host {

class LocalGrants {
public:
    enum class Use { pull_into, push_from };
    // Grants kept at most: an older one is forgotten when another comes.
    static constexpr std::size_t kMaxGrants = 16;

    void grant(Use use, const std::filesystem::path& path);
    // True once for a path granted for `use`; the grant is then used up.
    bool take(Use use, std::string_view path);
    // The page was loaded again: the page the grants were made for is gone.
    void clear();

private:
    struct Grant {
        Use use;
        std::string path;
    };
    std::mutex mutex_;
    std::vector<Grant> grants_;
};

// For a page call of `command` with `args`: the refusal of a transfer whose local path was not
// granted (the grant is used up when it was), or nullopt for a call that may go on.
std::optional<std::string> refuse_ungranted(LocalGrants& grants, std::string_view command, const nlohmann::json& args);

}  // namespace orvo::host
