// A service that cannot decide on access yet answers 503 with "could not check access ...
// Retry after N seconds"; the clients sleep that long (through Wait) and ask once more.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace vexa::optimize::accesscheck {

// The wait such an answer asks for; nothing for any other answer (another status, no such
// text, or a number that does not read).
std::optional<std::chrono::seconds> Unchecked(int status, std::string_view body);

// The sleep the clients use; tests replace it.
extern std::function<void(std::chrono::nanoseconds)> Wait;

}  // namespace vexa::optimize::accesscheck
