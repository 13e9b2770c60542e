// Reflective access to a message's fields by their record member names (UpperCamelCase:
// `friendly_name` is FriendlyName, `s3` is S3, `line_1` is Line_1, a oneof by its own name), for
// output templates such as {{.FriendlyName}} or {{range .Scopes}}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace google::protobuf {
class Descriptor;
class EnumValueDescriptor;
class FieldDescriptor;
class Message;
class OneofDescriptor;
}  // namespace google::protobuf

namespace vexa::api {

// The member name of a field or oneof name: first letter upper-cased, an underscore before a
// lower-case letter dropped and that letter upper-cased, any other underscore kept.
std::string MemberName(std::string_view field_name);

// The default JSON name of a field: every underscore dropped and the next character upper-cased.
std::string DefaultJsonName(std::string_view field_name);

// A member of a message type: a plain field (proto3 optional fields included) or a oneof. The
// alternatives of a oneof are members of the oneof, not of the message.
struct MemberRef {
  const google::protobuf::FieldDescriptor* field = nullptr;
  const google::protobuf::OneofDescriptor* oneof = nullptr;
};

inline constexpr ErrorId kErrNoMember{"no such member"};
inline constexpr ErrorId kErrNilMessage{"nil message"};

// The member of `type` named `member`; kErrNoMember when there is none.
Result<MemberRef> FindMember(const google::protobuf::Descriptor& type, std::string_view member);

// The value of a member, as the template engine sees it.
struct MemberValue {
  enum class Kind {
    kNull,     // an unset proto3 optional field, an unset oneof
    kBool,
    kInt,      // int32, int64 (and their signed variants)
    kUint,     // uint32, uint64
    kDouble,   // double, float
    kString,
    kBytes,
    kEnum,     // number and name (a number without a name: its decimal text)
    kMessage,  // `message` is null for an absent sub-message
    kOneof,    // the set alternative: `message` holds it in `alternative`
    kList,
    kMap,      // entries sorted by key
  };
  Kind kind = Kind::kNull;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string s;  // string, bytes, enum name
  const google::protobuf::Message* message = nullptr;
  const google::protobuf::Descriptor* type = nullptr;  // message type (also when absent)
  const google::protobuf::FieldDescriptor* alternative = nullptr;
  const google::protobuf::EnumValueDescriptor* enum_value = nullptr;  // null for an unnamed number
  std::vector<MemberValue> list;
  std::vector<std::pair<std::string, MemberValue>> map;

  // The member `name` of this value: of a present message, or of a oneof (whose only member is
  // its set alternative). kErrNilMessage for an absent message, kErrNoMember otherwise.
  Result<MemberValue> Get(std::string_view name) const;
};

// The value of `member` in `msg`.
Result<MemberValue> GetMember(const google::protobuf::Message& msg, std::string_view member);

// The value of one field of `msg` (whole lists and maps for repeated fields).
MemberValue FieldValue(const google::protobuf::Message& msg,
                       const google::protobuf::FieldDescriptor& field);

}  // namespace vexa::api
