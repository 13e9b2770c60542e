// The hostname tools: list and add a project's hostnames through `projects hostnames`.
#include "internal/mcp/bridge.h"
#include "internal/mcp/tools/tools.h"
#include "internal/mcp/tools/tools_impl.h"

namespace vexa::mcp::tools {

std::vector<Tool> HostnameTools() {
  InitCatalogue();
  const auto& c = tools_impl::catalogue();
  return {
      {c.hostnamesList,
       [](const CallContext& call, const CallToolRequest& req) -> Result<ToolResult> {
         std::vector<std::string> args{"projects", "hostnames", "list"};
         tools_impl::AddFlag(args, req, "project", "--project");
         args.insert(args.end(), {"-o", "json"});
         return ExecVexa(call, std::move(args));
       }},
      {c.hostnamesAdd,
       [](const CallContext& call, const CallToolRequest& req) -> Result<ToolResult> {
         std::vector<std::string> args{"projects", "hostnames", "add"};
         if (auto hostname = tools_impl::Optional(req, "hostname")) {
           if (auto refused = tools_impl::Positional("hostname", *hostname)) return ErrorResult(*refused);
           args.push_back(*hostname);
         }
         tools_impl::AddFlag(args, req, "project", "--project");
         args.insert(args.end(), {"-o", "json"});
         return ExecVexa(call, std::move(args));
       }},
  };
}

}  // namespace vexa::mcp::tools
