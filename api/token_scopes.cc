// Token scope names as the token commands accept and list them.
#include "api/token_scopes.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <iterator>

#include "pelmo/auth/v1/auth.pb.h"

namespace vexa::api {

// The names by number. Spelled out because the list shows in the help of `auth tokens create`,
// and reading it from the enum's descriptor would build the schema descriptors on every start;
// a test holds it equal to the schema.
constexpr std::string_view kScopeNames[] = {"ALL", "PROJECTS", "USER", "EXECUTION", "ORGANIZATIONS",
                                            "CONTAINER_REGISTRY"};
static_assert(std::size(kScopeNames) == pelmo::auth::v1::TokenScope_ARRAYSIZE);

std::vector<std::string> ValidTokenScopes() {
  std::vector<std::string> out;
  for (std::string_view n : kScopeNames) {
    std::string name(n);
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string_view TokenScopeName(int32_t number) {
  if (number < 0 || static_cast<size_t>(number) >= std::size(kScopeNames)) return {};
  return kScopeNames[number];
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
