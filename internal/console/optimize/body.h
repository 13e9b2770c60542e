// Shaping a write's body before it goes upstream.
#pragma once

#include <optional>
#include <string>

#include "internal/base/result.h"
#include "internal/console/optimize/tables.h"
#include "internal/httpx/http.h"

namespace vexa::console::optimize {

inline constexpr int64_t kMaxJSONBody = 1 << 20;
inline constexpr int64_t kMaxEndpointBody = 64 << 10;
inline constexpr ErrorId kErrTooLarge{"send at most 1048576 bytes of JSON"};

// The bytes a write sends (none for a row without a body), or why the body was refused.
Result<std::optional<std::string>> WriteRequestBody(BodyKind kind, httpx::Body* body);

// `text` with the white space between JSON tokens removed, strings and numbers kept byte for
// byte; nullopt unless it holds exactly one valid JSON value.
std::optional<std::string> CompactJSON(std::string_view text);

}  // namespace vexa::console::optimize
