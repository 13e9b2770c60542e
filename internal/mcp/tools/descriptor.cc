// The descriptor tools: apply and export through the `project` commands, and validate in the
// server itself, without sign-in or network.
#include <map>

#include "internal/base/json_writer.h"
#include "internal/descriptor/document.h"
#include "internal/descriptor/validate.h"
#include "internal/mcp/bridge.h"
#include "internal/mcp/tools/tools.h"
#include "internal/mcp/tools/tools_impl.h"

namespace vexa::mcp::tools {
namespace descriptor_impl {

// A descriptor text this long is refused before it is read: it comes from an agent.
constexpr size_t kMaxDescriptor = size_t{4} << 20;

Result<ToolResult> handleProjectValidate(const CallContext&, const CallToolRequest& req) {
  auto text = RequireString(req, "descriptor_yaml");
  if (!text.ok()) return ErrorResult(text.error().message());
  if (text->size() > kMaxDescriptor) return ErrorResult("Parse error: the descriptor is larger than 4 MiB");
  auto docs = descriptor::Parse(*text);
  if (!docs.ok()) return ErrorResult("Parse error: " + docs.error().message());
  if (docs->empty()) return TextResult(R"({"valid":true,"message":"No resources found in descriptor"})");
  auto valid = descriptor::Validate(*docs);
  if (!valid.ok()) return ErrorResult("Validation error: " + valid.error().message());
  std::map<std::string, int64_t> kinds;
  for (const auto& d : *docs) ++kinds[d.resource];
  json::Writer w;
  w.BeginObject().Key("resources").BeginObject();
  for (const auto& [kind, n] : kinds) w.Key(kind).Int(n);
  w.EndObject().Key("total").Int(static_cast<int64_t>(docs->size())).Key("valid").Bool(true).EndObject();
  auto summary = w.Finish();
  if (!summary.ok()) return Errorf("error marshaling response: %w", summary.error());
  return TextResult(*summary);
}

}  // namespace descriptor_impl

std::vector<Tool> DescriptorTools() {
  InitCatalogue();
  const auto& c = tools_impl::catalogue();
  return {
      {c.projectApply,
       [](const CallContext& call, const CallToolRequest& req) -> Result<ToolResult> {
         auto text = RequireString(req, "descriptor_yaml");
         if (!text.ok()) return ErrorResult(text.error().message());
         std::vector<std::string> args{"project", "apply", "-f", "-"};
         tools_impl::AddFlag(args, req, "project", "--project");
         if (GetBool(req, "dry_run", false)) args.push_back("--dry-run");
         args.insert(args.end(), {"-o", "json"});
         return ExecVexa(call, std::move(args), *text);
       }},
      {c.projectExport,
       [](const CallContext& call, const CallToolRequest& req) -> Result<ToolResult> {
         std::vector<std::string> args{"project", "export"};
         tools_impl::AddFlag(args, req, "project", "--project");
         return ExecVexa(call, std::move(args));
       }},
      {c.projectValidate, descriptor_impl::handleProjectValidate},
  };
}

}  // namespace vexa::mcp::tools
