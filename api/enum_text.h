// The text of an enumeration value as every output of the program shows it.
#pragma once

#include <string>

namespace google::protobuf {
class EnumDescriptor;
}  // namespace google::protobuf

namespace vexa::api {

// The value's name in the schema, or its number in decimal when the schema has no name for it:
// a newer service may send values this program does not know, and they must still show.
std::string EnumText(const google::protobuf::EnumDescriptor& type, int number);

}  // namespace vexa::api
