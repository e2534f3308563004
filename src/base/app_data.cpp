#include "base/app_data.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "base/identity.h"

namespace orvo {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // The base directory specification says relative values are to be ignored.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME")) return home;
    // The re-entrant form: the folder is also looked up on the task pool's threads.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

// $NAME/<identifier>, or ~/<fallback>/<identifier> when NAME is not an absolute path.
std::optional<std::filesystem::path> xdg_dir(const char* name, const std::filesystem::path& fallback) {
    std::optional<std::filesystem::path> base = absolute_env(name);
    if (!base) {
        auto home = home_dir();
        if (!home) return std::nullopt;
        base = *home / fallback;
    }
    return (*base / kAppIdentifier).lexically_normal();
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
    return xdg_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> app_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

}  // namespace orvo
