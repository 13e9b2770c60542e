// Token scope names as the token commands accept and list them: any letter case in, the sorted
// lower-case names out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::api {

// The names of the token scopes in lower case, sorted ("all", "container_registry", ...).
std::vector<std::string> ValidTokenScopes();

// The upper-case name of the scope with that number, as the schema spells it; empty when there is
// none.
std::string_view TokenScopeName(int32_t number);

// The number of the scope named `name` in any letter case ("Container_Registry" is
// CONTAINER_REGISTRY); nullopt for a name that is not a scope.
std::optional<int32_t> LookupTokenScope(std::string_view name);

}  // namespace vexa::api
