// The route tools: list, read, create, update and delete a project's routes through `routes`.
#include "internal/mcp/bridge.h"
#include "internal/mcp/tools/tools.h"
#include "internal/mcp/tools/tools_impl.h"

namespace vexa::mcp::tools {
namespace routes_impl {

// The route's name, read and checked as a positional word.
Result<std::string> routeWord(const CallToolRequest& req) {
  VEXA_TRY(std::string route, RequireString(req, "route"));
  if (auto refused = tools_impl::Positional("route", route)) return Errorf("%s", *refused);
  return route;
}

Result<ToolResult> simple(const CallContext& call, const CallToolRequest& req, const char* verb) {
  auto route = routeWord(req);
  if (!route.ok()) return ErrorResult(route.error().message());
  std::vector<std::string> args{"routes", verb, *route};
  tools_impl::AddFlag(args, req, "project", "--project");
  args.insert(args.end(), {"-o", "json"});
  return ExecVexa(call, std::move(args));
}

Result<ToolResult> withPaths(const CallContext& call, const CallToolRequest& req, const char* verb,
                             bool hostname) {
  auto route = routeWord(req);
  if (!route.ok()) return ErrorResult(route.error().message());
  auto paths = ParsePathMappings(req);
  if (!paths.ok()) return ErrorResult(paths.error().message());
  std::vector<std::string> args{"routes", verb, *route};
  if (hostname) tools_impl::AddFlag(args, req, "hostname", "--hostname");
  for (const PathMapping& m : *paths) args.insert(args.end(), {"--path", m.path + "=" + m.service});
  tools_impl::AddFlag(args, req, "project", "--project");
  args.insert(args.end(), {"-o", "json"});
  return ExecVexa(call, std::move(args));
}

}  // namespace routes_impl

std::vector<Tool> RouteTools() {
  InitCatalogue();
  const auto& c = tools_impl::catalogue();
  using namespace routes_impl;
  return {
      {c.routesList,
       [](const CallContext& call, const CallToolRequest& req) -> Result<ToolResult> {
         std::vector<std::string> args{"routes", "list"};
         tools_impl::AddFlag(args, req, "project", "--project");
         args.insert(args.end(), {"-o", "json"});
         return ExecVexa(call, std::move(args));
       }},
      {c.routesGet, [](const CallContext& call, const CallToolRequest& req) { return simple(call, req, "get"); }},
      {c.routesCreate,
       [](const CallContext& call, const CallToolRequest& req) { return withPaths(call, req, "create", true); }},
      {c.routesUpdate,
       [](const CallContext& call, const CallToolRequest& req) { return withPaths(call, req, "update", false); }},
      {c.routesDelete, [](const CallContext& call, const CallToolRequest& req) { return simple(call, req, "delete"); }},
  };
}

}  // namespace vexa::mcp::tools
