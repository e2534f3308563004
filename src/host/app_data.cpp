/*
 * Finds the per-user data folder by falling from one source to the next: XDG_DATA_HOME, then HOME,
 * then the user database, taking only absolute paths and creating nothing.
 */
#include "host/app_data.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace orvo::host {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // The base directory specification says relative values are to be ignored.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME")) return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr &&
                                               pw->pw_dir[0] == '/')
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
    std::optional<std::filesystem::path> base = absolute_env("XDG_DATA_HOME");
    if (!base) {
        auto home = home_dir();
        if (!home) return std::nullopt;
        base = *home / ".local" / "share";
    }
    // With XDG_DATA_HOME unset, HOME=/home/u and the identifier "x" this gives
    // /home/u/.local/share/x. Normalizing works on the text alone, so the folder need not exist.
    return (*base / identifier).lexically_normal();
}

}  // namespace orvo::host
