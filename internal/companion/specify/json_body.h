// Reading a JSON request body without trusting its shape: nesting deeper than a request ever
// needs is refused before a document is built, so that a small body of brackets cannot
// exhaust a thread's stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexa::companion::specify {

// The deepest nesting of arrays and objects a body may have.
inline constexpr size_t kMaxBodyDepth = 512;

// The JSON value of `text`, or none when it does not decode or nests deeper than
// kMaxBodyDepth. With `whole` false only the first value is taken and whatever follows it is
// ignored.
std::optional<nlohmann::ordered_json> parseBounded(std::string_view text, bool whole = true);

}  // namespace vexa::companion::specify
