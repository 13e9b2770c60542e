// The text of an enumeration value as every output of the program shows it.
#include "api/enum_text.h"

#include <google/protobuf/descriptor.h>

namespace vexa::api {

std::string EnumText(const google::protobuf::EnumDescriptor& type, int number) {
  const google::protobuf::EnumValueDescriptor* v = type.FindValueByNumber(number);
  return v != nullptr ? v->name() : std::to_string(number);
}

}  // namespace vexa::api
