// Bridges parsed JSON documents (nlohmann) and the program's JSON writer.
//
// This header pulls in the whole JSON library, which is slow to compile: only .cc files
// include it, never another header.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/base/json_writer.h"
#include "internal/base/result.h"

namespace vexa::json {

// Parses one JSON document. Members keep their order; a repeated member keeps its last value.
// Never throws: a malformed document gives an error such as
// "parse error at line 1, column 5: syntax error while parsing value - invalid literal; last read: 'tru,'".
Result<nlohmann::ordered_json> Parse(std::string_view text);

// Writes a document through `w` (members in the document's order; a nlohmann::json object's
// members are already sorted by name).
void WriteValue(Writer& w, const nlohmann::ordered_json& v);
void WriteValue(Writer& w, const nlohmann::json& v);

// The text of a whole document.
Result<std::string> Dump(const nlohmann::ordered_json& v, const WriteOptions& opts = {});
Result<std::string> Dump(const nlohmann::json& v, const WriteOptions& opts = {});

}  // namespace vexa::json
