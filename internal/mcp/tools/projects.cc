// The project and organisation tools: each runs the matching `projects` or `organizations`
// command as a child.
#include "internal/mcp/bridge.h"
#include "internal/mcp/tools/tools.h"
#include "internal/mcp/tools/tools_impl.h"

namespace vexa::mcp::tools {
namespace projects_impl {

using tools_impl::AddFlag;
using tools_impl::Optional;
using tools_impl::Positional;

Result<ToolResult> handleProjectsList(const CallContext& call, const CallToolRequest& req) {
  std::vector<std::string> args{"projects", "list"};
  AddFlag(args, req, "organization", "--organization");
  args.insert(args.end(), {"-o", "json"});
  return ExecVexa(call, std::move(args));
}

// Get and delete take the project as their positional value only.
Result<ToolResult> projectWord(const CallContext& call, const CallToolRequest& req, const char* verb) {
  auto project = RequireString(req, "project");
  if (!project.ok()) return ErrorResult(project.error().message());
  if (auto refused = Positional("project", *project)) return ErrorResult(*refused);
  return ExecVexa(call, {"projects", verb, *project, "-o", "json"});
}

Result<ToolResult> handleProjectsCreate(const CallContext& call, const CallToolRequest& req) {
  auto name = RequireString(req, "name");
  if (!name.ok()) return ErrorResult(name.error().message());
  auto region = RequireString(req, "region");
  if (!region.ok()) return ErrorResult(region.error().message());
  if (auto refused = Positional("name", *name)) return ErrorResult(*refused);
  std::vector<std::string> args{"projects", "new", *name};
  if (auto description = Optional(req, "description")) {
    if (auto refused = Positional("description", *description)) return ErrorResult(*refused);
    args.push_back(*description);
  }
  args.insert(args.end(), {"--region", *region});
  AddFlag(args, req, "organization", "--organization");
  args.insert(args.end(), {"-o", "json"});
  return ExecVexa(call, std::move(args));
}

}  // namespace projects_impl

std::vector<Tool> ProjectTools() {
  InitCatalogue();
  const auto& c = tools_impl::catalogue();
  using namespace projects_impl;
  return {
      {c.projectsList, handleProjectsList},
      {c.projectsGet, [](const CallContext& call, const CallToolRequest& req) { return projectWord(call, req, "get"); }},
      {c.projectsCreate, handleProjectsCreate},
      {c.projectsDelete,
       [](const CallContext& call, const CallToolRequest& req) { return projectWord(call, req, "delete"); }},
      {c.organizationsList,
       [](const CallContext& call, const CallToolRequest&) {
         return ExecVexa(call, {"organizations", "list", "-o", "json"});
       }},
  };
}

}  // namespace vexa::mcp::tools
