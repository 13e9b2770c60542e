// The service tools: list, read, deploy (pushing a local image first when asked), delete and
// read the logs of a project's services.
#include "internal/base/json_nlohmann.h"
#include "internal/mcp/bridge.h"
#include "internal/mcp/tools/tools.h"
#include "internal/mcp/tools/tools_impl.h"

namespace vexa::mcp::tools {
namespace services_impl {

using tools_impl::AddFlag;
using tools_impl::Positional;

Result<std::string> serviceWord(const CallToolRequest& req) {
  VEXA_TRY(std::string service, RequireString(req, "service"));
  if (auto refused = Positional("service", service)) return Errorf("%s", *refused);
  return service;
}

Result<ToolResult> simple(const CallContext& call, const CallToolRequest& req, const char* verb) {
  auto service = serviceWord(req);
  if (!service.ok()) return ErrorResult(service.error().message());
  std::vector<std::string> args{"services", verb, *service};
  AddFlag(args, req, "project", "--project");
  args.insert(args.end(), {"-o", "json"});
  return ExecVexa(call, std::move(args));
}

// `--env NAME=VALUE` for each member of an object argument, in the order of the call.
void AddEntries(std::vector<std::string>& args, const CallToolRequest& req, const char* name, const char* flag) {
  auto text = GetRawArgText(req, name);
  if (!text) return;
  auto doc = json::Parse(*text);
  if (!doc.ok() || !doc->is_object()) return;
  for (const auto& [key, value] : doc->items()) {
    auto v = json::Dump(value);
    args.push_back(flag);
    args.push_back(key + "=" + EnvText(v.ok() ? *v : std::string("null")));
  }
}

Result<ToolResult> handleServicesDeploy(const CallContext& call, const CallToolRequest& req) {
  auto service = serviceWord(req);
  if (!service.ok()) return ErrorResult(service.error().message());
  auto image = RequireString(req, "image");
  if (!image.ok()) return ErrorResult(image.error().message());
  if (auto refused = Positional("image", *image)) return ErrorResult(*refused);
  std::vector<std::string> args{"services", "deploy", *service, *image};
  AddFlag(args, req, "project", "--project");
  bool push = GetBool(req, "push", false);
  if (push) {
    auto ready = CheckDockerRegistryAuth(call);
    if (!ready.ok()) return ErrorResult(ready.error().message());
    args.push_back("--push");
  }
  AddEntries(args, req, "env", "--env");
  AddEntries(args, req, "secret_env", "--secret-env");
  VEXA_TRY(ToolResult got, ExecVexa(call, std::move(args)));
  if (!got.is_error || !push) return got;
  std::string output;
  if (!got.content.empty() && got.content[0].type == "text") output = got.content[0].text;
  return ErrorResult(ClassifyPushError(*image, output));
}

Result<ToolResult> handleServicesLogs(const CallContext& call, const CallToolRequest& req) {
  auto service = serviceWord(req);
  if (!service.ok()) return ErrorResult(service.error().message());
  std::vector<std::string> args{"logs", *service};
  AddFlag(args, req, "project", "--project");
  args.insert(args.end(), {"--tail", std::to_string(TailLines(req))});
  return ExecVexa(call, std::move(args));
}

}  // namespace services_impl

std::vector<Tool> ServiceTools() {
  InitCatalogue();
  const auto& c = tools_impl::catalogue();
  using namespace services_impl;
  return {
      {c.servicesList,
       [](const CallContext& call, const CallToolRequest& req) -> Result<ToolResult> {
         std::vector<std::string> args{"services", "list"};
         AddFlag(args, req, "project", "--project");
         args.insert(args.end(), {"-o", "json"});
         return ExecVexa(call, std::move(args));
       }},
      {c.servicesGet, [](const CallContext& call, const CallToolRequest& req) { return simple(call, req, "get"); }},
      {c.servicesDeploy, handleServicesDeploy},
      {c.servicesUndeploy,
       [](const CallContext& call, const CallToolRequest& req) { return simple(call, req, "delete"); }},
      {c.servicesLogs, handleServicesLogs},
  };
}

}  // namespace vexa::mcp::tools
