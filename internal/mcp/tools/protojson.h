// Protocol-buffer messages as the JSON the back-office tools answer with. Before a message is
// written, every `google.protobuf.Any` field whose type the program does not carry is removed:
// the JSON mapping could not write it, and the back office sends the same content as text
// beside it. The message itself is converted by the protocol-buffer JSON mapping (field names in
// lowerCamelCase, fields at their default left out, enumerations by name, 64-bit integers as
// strings) and laid out by the program's own writer, number literals kept.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"

namespace google::protobuf {
class Message;
}

namespace vexa::mcp::tools {

// Removes, in place, each singular `Any` field (at any depth) whose type URL is not empty and
// names a type the program does not carry. Lists and maps are walked, never cleared.
void clearAnyFields(google::protobuf::Message& msg);

// One message (a cleared copy of it) as JSON text over several lines, two spaces per level, no
// final line break; strings are written without HTML escapes. On failure the JSON writer's error.
Result<std::string> protoToJSON(const google::protobuf::Message& msg);

// Each message (a cleared copy of it) as one compact JSON text, ready to embed; the first that
// cannot be written fails the whole list. An empty list gives an empty list.
Result<std::vector<std::string>> protoItemsToJSON(const std::vector<const google::protobuf::Message*>& items);

}  // namespace vexa::mcp::tools
