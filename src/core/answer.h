#pragma once
// A call's answer and the callback that delivers it, shared by the backend commands' bridge
// and the page services: both answer the page the same way, and neither depends on the other.

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo {

// The success value (a JSON string for a text, an object for a record) or one error text.
// Records keep their members in the order they were made.
using Answer = std::expected<nlohmann::ordered_json, std::string>;

// Called exactly once per call, on whichever thread the answer is ready; the shell moves it
// to its UI thread.
using Reply = std::function<void(Answer)>;

}  // namespace orvo
