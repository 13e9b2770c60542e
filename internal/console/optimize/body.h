// Shaping a write's body before it goes upstream.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/result.h"
#include "internal/console/optimize/tables.h"
#include "internal/httpx/http.h"

namespace vexa::console::optimize {

inline constexpr int64_t kMaxJSONBody = 1 << 20;
inline constexpr int64_t kMaxEndpointBody = 64 << 10;
inline constexpr ErrorId kErrTooLarge{"send at most 1048576 bytes of JSON"};

// The bytes a write sends (none for a row without a body), or why the body was refused.
Result<std::optional<std::string>> WriteRequestBody(BodyKind kind, httpx::Body* body);

// At most `limit` bytes of the body; "" without one.
Result<std::string> ReadUpTo(httpx::Body* body, int64_t limit);
// `s` without ASCII white space at either end.
std::string TrimSpace(std::string s);

// The first JSON value of `text`, as a decoder reading a stream takes it: what follows that
// value is not looked at. Nothing when no whole value comes first.
std::optional<nlohmann::json> FirstJSONValue(std::string_view text);
// The member `name` of an object: the exact name, else one that matches it ignoring ASCII case
// (the last such member); null when there is none.
const nlohmann::json* MemberFolded(const nlohmann::json& object, std::string_view name);

// `text` with the white space between JSON tokens removed, strings and numbers kept byte for
// byte; nullopt unless it holds exactly one valid JSON value.
std::optional<std::string> CompactJSON(std::string_view text);

}  // namespace vexa::console::optimize
