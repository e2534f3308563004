// A file-service message as the page sends it ({"cmd", "path", "options", "contents"}).
// No path outside the application-data folder may ever be resolved, a parent-folder step is
// always refused, and every operation ends in a value or a clear error text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "host/file_service.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_file_paths: %s\n", what.c_str());
    std::abort();
}

// A private folder holding the application-data folder, removed at exit.
const fs::path& root() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "orvo-fuzz-files-XXXXXX").string();
        if (!mkdtemp(pattern.data())) fail("mkdtemp");
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(root(), ec);
        });
        return fs::path(pattern);
    }();
    return path;
}

bool has_parent_step(const std::string& path) {
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find_first_of("/\\", start);
        if (path.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

void check_resolved(const json& message, const fs::path& resolved, const fs::path& app_data) {
    const std::string text = resolved.string();
    const std::string prefix = app_data.string() + "/";
    if (text.find('\0') != std::string::npos) fail("resolved path holds a NUL: " + message.dump());
    if (!text.starts_with(prefix) || text.size() == prefix.size())
        fail("resolved outside the folder: " + text + " from " + message.dump());
    for (const auto& part : resolved)
        if (part == ".." || part == ".") fail("resolved path keeps a dot step: " + text);
    if (has_parent_step(message["path"].get<std::string>())) fail("a parent-folder step passed: " + message.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json message = json::parse(data, data + size, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return 0;
    const fs::path app_data = root() / "com.velmora.orvo-support-app";
    const orvo::host::FileService files(app_data);

    if (auto resolved = files.resolve(message)) check_resolved(message, *resolved, app_data);

    // The operation itself, with the page services' guard around it: the JSON library may
    // throw on a mistyped option, which the page then receives as an error text.
    try {
        const auto answer = files.handle(message);
        const json value = answer ? *answer : json(answer.error());
        (void)value.dump();  // throws if a text is not valid UTF-8
        if (!answer && answer.error().empty()) fail("empty error text");
    } catch (const json::exception&) {
    }
    // Nothing may appear beside the application-data folder.
    for (const auto& entry : fs::directory_iterator(root()))
        if (entry.path() != app_data) fail("created outside the folder: " + entry.path().string());
    return 0;
}
