// The pieces of the YAML reader, writer and splicer that they share with each other and with
// their tests. Not for other areas: they use yaml.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/govdoc/value.h"
#include "internal/yaml/node.h"

namespace vexa::govdoc::detail {

// Converting more nodes than this while inside aliases fails: a few lines of nested aliases
// would otherwise expand to billions of values.
inline constexpr int64_t kMaxAliasExpansions = 1000000;

// The state of one conversion of a node tree into values.
struct converter {
  int64_t expansions = 0;
  int aliasDepth = 0;

  Result<Value> value(const yaml::Node& node);
  Result<void> merge(Map& target, const yaml::Node& node);
};

Value scalarValue(const yaml::Node& node);
// A plain, untagged scalar with empty text: "key:" with nothing after the colon.
bool isEmptyValue(const yaml::Node& node);

// The number parsers of the plain-scalar table.
Value parseRadix(std::string_view text, size_t prefix, int base);
double parseFloat(std::string_view text);
double sexagesimal(std::string_view text);

// Where and how a value is being written.
struct emitContext {
  std::string indent;
  bool inFlowCollection = false;
  bool asKey = false;
  // Where the scalar starts, in UTF-16 units from its member's key; -1 when not tracked.
  int startColumn = -1;
  bool indentTopBlock = false;
};

// The value written at the current level, without a final line feed. `flow` writes a list
// or Map in brackets or braces (a collection the document already wrote that way).
std::string emitValue(const Value& v, const emitContext& ctx, bool flow = false);
std::string emitPair(const std::string& key, const Value& value, const emitContext& ctx,
                     bool flow = false);
std::string stringifyString(std::string_view text, const emitContext& ctx);

enum class FoldMode { kPlain, kBlock, kQuoted };
// Folds lines longer than the width at single spaces; `overflow` (may be null) is set when a
// line could not be folded short enough.
std::string foldFlowLines(std::string_view text, std::string_view indent, FoldMode mode,
                          int startColumn, bool* overflow);
bool lineLengthOverLimit(std::string_view text, size_t indentLength);
std::string unfoldMoreIndented(std::string_view text);
std::string indentInnerNewlineRuns(std::string_view text, std::string_view indent);

// The text with every line break the parser counts ending in a line feed, at equal length.
std::string lfBreaks(std::string_view text);

}  // namespace vexa::govdoc::detail
