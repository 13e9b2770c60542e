// Token scope names as the token commands accept and list them.
#include "api/token_scopes.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>

#include "pelmo/auth/v1/auth.pb.h"

namespace vexa::api {

std::vector<std::string> ValidTokenScopes() {
  const google::protobuf::EnumDescriptor* d = pelmo::auth::v1::TokenScope_descriptor();
  std::vector<std::string> out;
  for (int i = 0; i < d->value_count(); ++i) {
    std::string name = d->value(i)->name();
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<int32_t> LookupTokenScope(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const google::protobuf::EnumValueDescriptor* v =
      pelmo::auth::v1::TokenScope_descriptor()->FindValueByName(upper);
  if (v == nullptr) return std::nullopt;
  return v->number();
}

}  // namespace vexa::api
