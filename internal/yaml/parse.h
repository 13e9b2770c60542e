// Reading YAML text into node trees, with positions, styles, tags, anchors and aliases kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/yaml/node.h"

namespace vexa::yaml {

// Nesting deeper than this is refused: the tree, its readers and the emitter recurse, and an
// absurdly deep document must fail cleanly rather than exhaust the stack.
inline constexpr int kMaxDepth = 1000;

struct ParseOptions {
  int max_depth = kMaxDepth;
};

// Carried by errors of malformed text: "yaml: line 2: could not find expected ':'". `line` is
// the line the message names (0 when it names none) and `problem` the bare description.
struct SyntaxErrorDetail : ErrorDetail {
  int line = 0;
  std::string problem;
};

// Every document of the stream, in order. Aliases must refer to an anchor defined earlier in
// the same document and outside the aliased node.
Result<std::vector<Document>> ParseStream(std::string_view text, const ParseOptions& options = {});

// The root of the first document; an absent node when the text holds no document at all (an
// empty file, or only comments).
Result<Node> Parse(std::string_view text, const ParseOptions& options = {});

}  // namespace vexa::yaml
