// Conversions between YAML node trees and JSON values, for readers that decode YAML through
// the JSON form of a record. Include only from .cc files: it brings in nlohmann's types.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/yaml/node.h"

namespace vexa::yaml {

struct ToJsonOptions {
  // Refuse mappings that repeat a key (the strict reading); otherwise the last value wins.
  bool refuse_duplicate_keys = true;
};

// The JSON value of a node as a reader resolves it: aliases and merge keys followed, plain
// scalars typed (null, booleans, integers, floats; timestamps stay text), keys turned into
// text ("1", "true", "null"), mapping order kept. Fails on duplicate keys, collection keys,
// values JSON cannot hold (.inf, .nan), text that does not satisfy its explicit tag, and
// documents that expand aliases excessively. An absent node is null.
Result<nlohmann::ordered_json> ToJson(const Node& node, const ToJsonOptions& options = {});

// The same conversion as ToJson, written as JSON text, with every number whose text is also
// a JSON number kept as written ("1.0", "12345678901234567890123"): for readers that carry
// members through without reading them, so that they come back unchanged.
Result<std::string> ToJsonText(const Node& node, const ToJsonOptions& options = {});

// The node tree of a JSON value: objects become mappings in member order, texts !!str nodes
// (quoted on output when they would read as another type), numbers !!int or !!float nodes.
Node FromJson(const nlohmann::ordered_json& value);
// The same from JSON text, with every float written back as the text gave it ("1.0",
// "12345678901234567890123"), where a parsed value would be rounded.
Result<Node> FromJsonText(std::string_view text);

}  // namespace vexa::yaml
