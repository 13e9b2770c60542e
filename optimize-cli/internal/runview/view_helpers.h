// Small helpers the run views' source files share. Not for callers outside this library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_any.h"

namespace vexa::optimize::runview::helpers {

// "GPU" for exactly one device, "GPUs" otherwise.
std::string_view gpuWord(int64_t n);

// a × b, held at the ends of the 64-bit range instead of overflowing.
int64_t product(int64_t a, int64_t b);

// The default text form with numbers written by `number`: texts unchanged, true and false,
// null as "<nil>", lists as "[a b]", tables as "map[k:v]" in ascending key order.
std::string textForm(const json::Any& v,
                     const std::function<std::string(const json::Any&)>& number);

// The pieces that are not empty, joined by `sep`.
std::string joinPieces(const std::vector<std::string>& pieces, std::string_view sep);

}  // namespace vexa::optimize::runview::helpers
