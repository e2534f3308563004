#pragma once
// The texts the layers share; tests compare against them literally.

#include <string_view>

namespace orvo::texts {

// A state lock whose holder ended unexpectedly.
inline constexpr std::string_view kPoisoned = "the mutex was poisoned";

}  // namespace orvo::texts
