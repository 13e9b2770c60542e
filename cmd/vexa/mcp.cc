// The `mcp` group and `mcp serve`: the program's MCP server over standard input and output.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "cmd/vexa/makeup_reader.h"
#include "cmd/vexa/tree.h"
#include "internal/base/format.h"
#include "internal/cli/flags.h"
#include "internal/command/env.h"
#include "internal/debuglog/debuglog.h"
#include "internal/mcp/mcp.h"
#include "internal/mcp/tools/browser.h"
#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/git.h"
#include "internal/mcp/tools/image.h"
#include "internal/mcp/tools/local.h"
#include "internal/mcp/tools/sdd.h"
#include "internal/mcp/tools/tools.h"
#include "internal/mcp/toolsets/toolsets.h"

#ifndef VEXA_VERSION
#define VEXA_VERSION "dev"
#endif

namespace vexa::cmd {
namespace mcp_impl {

std::string ToolsetList() {
  std::string out;
  for (std::string_view t : mcp::toolsets::AllToolsets()) out += (out.empty() ? "" : ", ") + std::string(t);
  return out;
}

std::vector<std::string> Named(const std::string& flag) {
  return flag.empty() ? std::vector<std::string>{} : mcp::toolsets::Split(flag);
}

// The platform groups, in the order the server registers toolsets.
void RegisterPlatformTools() {
  static std::once_flag once;
  std::call_once(once, [] {
    mcp::RegisterToolset("projects", mcp::tools::ProjectTools);
    mcp::RegisterToolset("services", mcp::tools::ServiceTools);
    mcp::RegisterToolset("routes", mcp::tools::RouteTools);
    mcp::RegisterToolset("routes", mcp::tools::HostnameTools);
    mcp::RegisterToolset("descriptor", mcp::tools::DescriptorTools);
    mcp::RegisterToolset("backoffice", mcp::tools::BackofficeTools);
    mcp::RegisterToolset("sdd", mcp::tools::SDDTools);
    mcp::RegisterToolset("exit-conditions", mcp::tools::ExitConditionTools);
    mcp::RegisterToolset("canvas", mcp::tools::CanvasTools);
    // The reader of a service's makeup that a run start snapshots before an idea's first
    // Implement run.
    mcp::tools::SetMakeupReader([](std::chrono::milliseconds budget) { return projectMakeupReader(budget); });
    mcp::RegisterToolset("local", mcp::tools::LocalTools);
    mcp::RegisterToolset("build", mcp::tools::MavenTools);
    mcp::RegisterToolset("build", mcp::tools::ImageTools);
    mcp::RegisterToolset("git", mcp::tools::GitTools);
    mcp::RegisterToolset("browser", mcp::tools::BrowserTools);
    // What the local tools started ends with the server.
    mcp::OnServeEnd(mcp::tools::StopServicesStartedHere);
    // The shared browser ends with the server, after the services.
    mcp::OnServeEnd(mcp::tools::CloseBrowser);
  });
}

// The descriptions served instead of the catalogue's: the long help of the commands the tools
// run, taken from the live tree so they never drift; a command that is missing or only a
// help-only group keeps the catalogue's text.
std::map<std::string, std::string> cobraDescriptions(cli::Command& cmd) {
  std::map<std::string, std::string> texts;
  for (const auto& [tool, words] : mcp::tools::CommandDescriptions()) {
    cli::Command::Found found;
    if (!cmd.Root().Find(words, &found).ok() || found.command == nullptr || !found.args.empty()) continue;
    if (!found.command->Runnable() || found.command->HasSubCommands() || found.command->long_help.empty()) continue;
    texts[tool] = found.command->long_help;
  }
  texts["vexa_projects_delete"] = mcp::tools::ProjectsDeleteDescription();
  return texts;
}

Result<void> serve(command::Env& env, const std::string& flag, cli::Command& cmd) {
  mcp::ToolContext tc;
  tc.config = env.conf;
  tc.management_client = [&env]() { return env.ManagementClient(); };
  std::vector<std::string> enabled = mcp::toolsets::Resolve(Named(flag));
  // Standard output carries the protocol alone: every log line goes to standard error.
  debuglog::SetOutput(stderr);
  mcp::Server server(tc, mcp::ServerOptions{.version = VEXA_VERSION, .in_fd = STDIN_FILENO, .out_fd = STDOUT_FILENO});
  mcp::tools::InitCatalogue();
  RegisterPlatformTools();
  std::map<std::string, std::string> texts = cobraDescriptions(cmd);
  for (std::string_view toolset : mcp::toolsets::AllToolsets()) {
    if (!mcp::toolsets::IsEnabled(enabled, toolset)) continue;
    // The host-name tools keep their own texts; the other platform groups take the commands'.
    bool described = toolset == "projects" || toolset == "services" || toolset == "routes" || toolset == "descriptor";
    for (const mcp::Group& group : mcp::ToolsetGroups(toolset)) {
      std::vector<mcp::Tool> tools = group();
      if (described) tools = mcp::tools::WithDescriptions(std::move(tools), texts);
      server.AddTools(mcp::WrapTools(tc, std::move(tools)));
    }
  }
  Result<void> served = server.Serve(cmd.Context());
  mcp::RunServeEndSteps();
  return served;
}

}  // namespace mcp_impl

cli::Command mcpCommand(command::Env& env) {
  cli::Command group({
      .use = "mcp",
      .short_help = "[Incubating] MCP server for AI agent integration.",
      .long_help = "[Incubating] The 'vexa mcp' commands provide a Model Context Protocol (MCP) server\n"
                   "that enables AI agents to manage Vexa infrastructure through typed tool calls.",
  });
  auto toolsets = std::make_shared<std::string>();
  cli::Command serve({
      .use = "serve",
      .short_help = "Start the MCP server.",
      .long_help = "Start an MCP server that exposes Vexa CLI operations as MCP tools.\n"
                   "\n"
                   "By default, the server uses stdio transport for IDE integration (Claude Desktop,\n"
                   "VS Code, Cursor). All toolsets are enabled by default.\n"
                   "\n"
                   "Configure in Claude Desktop or VS Code:\n"
                   "\n"
                   "  {\n"
                   "    \"mcpServers\": {\n"
                   "      \"vexa\": {\n"
                   "        \"command\": \"vexa\",\n"
                   "        \"args\": [\"mcp\", \"serve\"]\n"
                   "      }\n"
                   "    }\n"
                   "  }",
      .example = "  vexa mcp serve                              # all toolsets, stdio\n"
                 "  vexa mcp serve --toolsets projects,services  # only these toolsets\n"
                 "  vexa mcp serve --toolsets all                # explicitly enable all",
      .args = cli::NoArgs(),
      .pre_run = [toolsets](cli::Command&, const cli::Args&) -> Result<void> {
        if (toolsets->empty()) return Ok();
        return mcp::toolsets::Validate(mcp::toolsets::Split(*toolsets));
      },
      .run = [&env, toolsets](cli::Command& cmd, const cli::Args&) -> Result<void> {
        return mcp_impl::serve(env, *toolsets, cmd);
      },
  });
  serve.Flags().String(toolsets.get(), "toolsets", "",
                       Sprintf("Comma-separated list of toolsets to enable (default: all). Available: %s",
                               mcp_impl::ToolsetList()));
  group.AddCommand(std::move(serve));
  return group;
}

}  // namespace vexa::cmd
