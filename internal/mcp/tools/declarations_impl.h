// How the catalogue builds the declarations of declarations.h: one builder per family of
// toolsets, run once by InitCatalogue.
#pragma once

#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/tools.h"

namespace vexa::mcp::tools::tools_impl {

Declarations& declarations();

void BuildBackofficeDeclarations(Declarations& d);
void BuildFlowDeclarations(Declarations& d);
void BuildLocalDeclarations(Declarations& d);

}  // namespace vexa::mcp::tools::tools_impl
