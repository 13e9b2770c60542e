// A message offered to output templates: members by record member name ({{.FriendlyName}},
// {{range .Scopes}}, {{.Result.Token}}), the Get accessors as methods, and `{{.}}` as the
// one-line text form.
#pragma once

#include "internal/template/value.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace vexa::api {

// Borrows `msg`: it must outlive every use of the value.
tmpl::Value MessageValue(const google::protobuf::Message& msg);

}  // namespace vexa::api
