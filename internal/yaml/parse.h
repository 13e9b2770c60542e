// Reading YAML text into node trees, with positions, styles, tags, anchors and aliases kept.
#pragma once

#include <cstddef>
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
  // Longer texts are refused before reading; 0 reads any length.
  size_t max_bytes = 0;
  // Refuse documents whose aliases would expand out of proportion once read into values
  // (CheckAliasExpansion), while they are still a small tree of shared nodes.
  bool refuse_excessive_aliasing = false;
  // Added to every line number of nodes and errors: the text was cut from a longer one, in
  // which lines are counted.
  int line_offset = 0;
};

// For text the program does not control (descriptor files, tool inputs): a size far above any
// real document of that kind, and alias bombs refused before a reader expands them.
inline constexpr size_t kUntrustedMaxBytes = 4 << 20;
inline constexpr ParseOptions kUntrustedInput{kMaxDepth, kUntrustedMaxBytes, true};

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

// Walks `root` the way a reader expands it (aliases and merge sources followed) and fails
// with "yaml: document contains excessive aliasing" once nodes reached through aliases
// outweigh the written ones beyond a ratio that tightens as the document grows. Documents
// without aliases always pass; the walk stops early on a bomb, so it costs little either way.
Result<void> CheckAliasExpansion(const Node& root);

}  // namespace vexa::yaml
