// Writing node trees as YAML text in the block layout the program's files use.
//
// Defaults give the layout of the program's existing configuration files: four spaces
// per level, a block sequence indented under the key that holds it, keys in the order given,
// the plainest scalar style that reads back as the same value (double quotes for texts that
// would read as another type, such as "true", "1" or ""; single quotes for texts that plain
// style cannot carry, such as "a: b" or " x"), literal blocks for multi-line texts, {} and []
// for empty collections, no line folding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/yaml/node.h"

namespace vexa::yaml {

struct EmitOptions {
  // Spaces per nesting level (2 to 9).
  int indent = 4;
  // false writes a block sequence that is a mapping value with its dashes in the key's column
  // ("key:\n- a"), the compact layout some readers and files use.
  bool indent_sequences = true;
  // Mapping keys in natural order (KeyLess) instead of the order given, at every level.
  bool sort_keys = false;
  // Characters beyond U+FFFF written as they are (four bytes) rather than escaped (ten), for
  // records whose size is bounded in bytes.
  bool astral_printable = false;
};

// One document (no "---"), ending in a line feed. An absent root writes "null".
Result<std::string> Emit(const Node& root, const EmitOptions& options = {});

// One document with its own head comment written above the content (a document without
// content writes its comment alone). Comments of the nodes are written in every form: head
// comments above a key or item, line comments after the node on its line, foot comments
// below an entry, the root's foot comment at the end. Flow collections drop the comments
// inside them.
Result<std::string> EmitDocument(const Document& doc, const EmitOptions& options = {});

// Several documents separated by "---" lines (none before the first).
Result<std::string> EmitStream(const std::vector<Node>& roots, const EmitOptions& options = {});

}  // namespace vexa::yaml
