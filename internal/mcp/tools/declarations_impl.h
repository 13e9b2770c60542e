// How the catalogue builds the declarations of declarations.h: one builder per family of
// toolsets, run once by InitCatalogue.
#pragma once

#include <string>
#include <string_view>

#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/tools.h"

namespace vexa::mcp::tools::tools_impl {

Declarations& declarations();

// Short forms of the parameter kinds the declarations use.
inline Param Text(std::string_view name, std::string_view description, bool required = false) {
  return Param{std::string(name), Param::Type::kString, std::string(description), required};
}
inline Param Number(std::string_view name, std::string_view description, bool required = false) {
  return Param{std::string(name), Param::Type::kNumber, std::string(description), required};
}
inline Param Switch(std::string_view name, std::string_view description) {
  return Param{std::string(name), Param::Type::kBoolean, std::string(description)};
}

void BuildBackofficeDeclarations(Declarations& d);
void BuildFlowDeclarations(Declarations& d);
void BuildLocalDeclarations(Declarations& d);

}  // namespace vexa::mcp::tools::tools_impl
