// The two JSON forms in which messages leave the program, and the one-line text form.
//
// Protocol-buffer JSON: keys are the JSON names, zero values of fields without presence left
// out, enumerations by name, 64-bit integers as quoted text, timestamps as RFC 3339 text, field
// masks as one text; the printer's `json` and `json-compact` output of a message.
// General JSON: keys are the field names, zero values left out, enumerations and 64-bit integers
// as numbers, timestamps as {"seconds","nanos"}, a oneof as a member named by its record member
// name (null when unset); used for a message inside one of the printer's own records.
// Both write fields in declaration order and map entries sorted by key. Strings of the general
// form have "<", ">" and "&" escaped (\u003c...), like all other JSON the program writes;
// protocol-buffer JSON leaves them as they are.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace vexa::api {

class ServiceDescriptors;

enum class JsonLayout {
  kIndented,  // two spaces per level, "key": value
  kCompact,   // one line, no spaces
};

// A `google.protobuf.Any` is written with its payload when the payload's type is one of the
// program's, or one of the running service's own types made known by UsePayloadTypes. Any other
// payload does not fail the message: it is written as its "@type", an "@unresolved" member that
// says the type is unknown, and its bytes in base64 under "@value". Text that is not valid
// UTF-8 is written with U+FFFD in place of the invalid bytes.
Result<std::string> ProtoJson(const google::protobuf::Message& msg, JsonLayout layout);
// A JSON array of the messages in protocol-buffer JSON.
Result<std::string> ProtoJsonList(const std::vector<const google::protobuf::Message*>& msgs,
                                  JsonLayout layout);

// The types of a running service's own payloads (from its discovery answer), which the
// protocol-buffer JSON form then resolves. Process-wide: the commands of one service set them
// once, before printing; null forgets them.
void UsePayloadTypes(std::shared_ptr<const ServiceDescriptors> types);

// Fails only on a value JSON cannot hold (a NaN or infinite double).
Result<std::string> GeneralJson(const google::protobuf::Message& msg, JsonLayout layout);

// The one-line protocol-buffer text form ("name: \"x\" scopes: PROJECTS"); an enumeration number
// without a name is written in decimal.
std::string TextForm(const google::protobuf::Message& msg);

}  // namespace vexa::api
