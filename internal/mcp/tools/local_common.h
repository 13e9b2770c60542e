// What the local tool files share: answers built as sorted, indented JSON, folders made
// absolute, and log tails.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/json_any.h"
#include "internal/base/result.h"

namespace vexa::mcp::tools::local_impl {

json::Any Int(int64_t n);
json::Any Str(std::string s);
// A handler-built answer: two-space indentation, members sorted by name.
std::string Dump(const json::Any& v);

// `dir` made absolute against the working folder and cleaned ("" is the working folder).
Result<std::string> AbsDir(const std::string& dir);

// The last `n` pieces of the file split at line feeds, joined again (a final line feed leaves
// an empty last piece, which counts); read backwards from the end, so a long log costs only
// its tail. A link, a file of another user or an unreadable file gives "".
std::string TailLogFile(const std::string& path, int64_t n);

}  // namespace vexa::mcp::tools::local_impl
