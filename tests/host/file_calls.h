#pragma once
// Page file-service messages as the page sends them, and reading a file back whole.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace orvo::test {

inline nlohmann::json file_call(const std::string& cmd, const std::string& path,
                                nlohmann::json options = nlohmann::json::object()) {
    options["dir"] = 22;
    return {{"cmd", cmd}, {"path", path}, {"options", options}};
}

inline nlohmann::json write_call(const std::string& path, const std::string& text) {
    nlohmann::json message = file_call("writeFile", path);
    message["contents"] = nlohmann::json::array();
    for (unsigned char c : text) message["contents"].push_back(c);
    return message;
}

}  // namespace orvo::test
