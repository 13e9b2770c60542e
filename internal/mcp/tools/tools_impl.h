// What the tool files share: the catalogue of declarations and the handler helpers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/mcp/mcp.h"

namespace vexa::mcp::tools::tools_impl {

struct Catalogue {
  ToolDecl projectsList, projectsGet, projectsCreate, projectsDelete, organizationsList;
  ToolDecl servicesList, servicesGet, servicesDeploy, servicesUndeploy, servicesLogs;
  ToolDecl routesList, routesGet, routesCreate, routesUpdate, routesDelete;
  ToolDecl hostnamesList, hostnamesAdd;
  ToolDecl projectApply, projectExport, projectValidate;
  std::string pathItemsSchema;
};
Catalogue& catalogue();

// An optional text argument: given only as a non-empty JSON string.
std::optional<std::string> Optional(const CallToolRequest& req, std::string_view name);
// A value that becomes a positional word of the child's command line may not begin with "-",
// or the child would read it as a flag: the refusal, or nothing.
std::optional<std::string> Positional(std::string_view name, const std::string& value);
// Adds `flag` and the argument's value when the argument is given.
void AddFlag(std::vector<std::string>& args, const CallToolRequest& req, std::string_view name, std::string flag);

}  // namespace vexa::mcp::tools::tools_impl
