// JSON for governance documents: a decoder that keeps member order and tells integers from
// doubles by their literal, a compact writer, and the canonical form (RFC 8785) over which
// digests and signatures are computed.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/govdoc/value.h"

namespace vexa::govdoc {

// Deeper nesting is refused: a hostile body must fail cleanly, never exhaust the stack.
inline constexpr int kMaxJSONDepth = 10000;

// Exactly one JSON value (white space may follow it), member order kept.
Result<Value> decodeJSON(std::string_view bytes);

// Appends the compact JSON text of `v`: no white space, no HTML escaping, NaN and the
// infinities as null.
void appendJSON(std::string& buf, const Value& v);
std::string toJSON(const Value& v);

// Appends the canonical form of `v`: members sorted by UTF-16 units, every number written as
// a double. NaN and the infinities have no form; on failure `buf` is left as it was.
Result<void> appendCanonical(std::string& buf, const Value& v);

// decodeJSON followed by appendCanonical.
Result<std::string> Canonical(std::string_view bytes);

}  // namespace vexa::govdoc
