// The MCP server of `vexa mcp serve`: coding agents call the program's operations as typed
// tools over standard input and output. This header holds what tools are made of (their
// declaration and handler, the call they receive and the result they give), the shared tool
// context, the readers of tool arguments, the per-call wrapper with its guards, the table of
// toolset groups, and the server itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json_any.h"
#include "internal/base/result.h"

namespace vexa::config {
class Config;
}
namespace vexa::client {
class Client;
}
namespace vexa::client::region {
class ConfiguredK8sClient;
}
namespace pelmo::projects::v1 {
class Region;
}

namespace vexa::mcp {

// One item of a tool result: a text, or an image given as base64 data.
struct Content {
  std::string type = "text";
  std::string text;
  std::string data;
  std::string mime_type;
};

// The answer of a tool call. A refusal or a failed operation is a result with the error mark;
// only an error returned by a handler becomes a protocol error.
struct ToolResult {
  std::vector<Content> content;
  bool is_error = false;
};
ToolResult TextResult(std::string text);
ToolResult ErrorResult(std::string text);

// A tool call as the handler sees it.
struct CallToolRequest {
  std::string name;
  // The call's "arguments" as JSON text; empty when absent.
  std::string arguments;
};

// The four behaviour hints every tool declares.
struct ToolHints {
  bool read_only = false;
  bool destructive = true;
  bool idempotent = false;
  bool open_world = true;
};

struct ToolDecl {
  std::string name;
  std::string description;
  // The input schema as JSON text (an object schema).
  std::string input_schema = R"({"type":"object","properties":{}})";
  ToolHints hints;
};

// What every call shares, built once by `mcp serve`.
struct ToolContext {
  // The control-plane client, made at first use.
  std::function<Result<std::shared_ptr<client::Client>>()> management_client;
  std::shared_ptr<config::Config> config;

  // The given project, or the configured one, as a project name ("projects/{id}").
  Result<std::string> ResolveProject(std::string_view project) const;
  // Fails unless an organisation is configured.
  Result<void> RequireOrganization() const;
  // A resource client of the project's region (requests limited to 30 seconds).
  Result<std::shared_ptr<client::region::ConfiguredK8sClient>> GetK8sClient(
      const std::string& project, const pelmo::projects::v1::Region* region) const;
  // A resource client of the project's primary region (or its first when none is primary).
  Result<std::shared_ptr<client::region::ConfiguredK8sClient>> GetPrimaryK8sClient(const std::string& project) const;
  // The configured value of `key` ("" when none is loaded or set).
  std::string Configured(std::string_view key) const;
};

// The context a handler runs in: the call's cancellation and the tool context.
struct CallContext {
  Context ctx = Context::Background();
  const ToolContext* tools = nullptr;
};
CallContext WithToolContext(CallContext call, const ToolContext& tc);
// The tool context of the call, or null when it holds none.
const ToolContext* ToolContextFromContext(const CallContext& call);

using Handler = std::function<Result<ToolResult>(const CallContext&, const CallToolRequest&)>;

struct Tool {
  ToolDecl decl;
  Handler handler;
};

// Readers of a call's arguments; they count only when the arguments are a JSON object.
Result<std::string> RequireString(const CallToolRequest& req, std::string_view name);
std::string GetString(const CallToolRequest& req, std::string_view name, std::string_view def);
// A whole number; a fraction is cut toward zero and a value past int64 saturates.
int64_t GetInt(const CallToolRequest& req, std::string_view name, int64_t def);
bool GetBool(const CallToolRequest& req, std::string_view name, bool def);
// The value as decoded, or nothing when absent (members of objects sorted by name).
std::optional<json::Any> GetRawArg(const CallToolRequest& req, std::string_view name);
// The value as compact JSON text with object members in the order sent, or nothing.
std::optional<std::string> GetRawArgText(const CallToolRequest& req, std::string_view name);

// True when VEXA_RUN_ID or VEXA_CONSOLE_STARTED is set (read afresh on every call).
bool InConsoleRun();

// Turns an error of a platform call into a result an agent can read, or a new error naming
// the status; an error without a call status comes back unchanged.
struct Normalized {
  std::optional<ToolResult> result;
  std::optional<Error> error;
};
Normalized NormalizeGRPCError(const Error& err);

// Each tool with its handler behind the guards and the per-call log line.
std::vector<Tool> WrapTools(const ToolContext& tc, std::vector<Tool> tools);

// The guards, exposed for their tests: the refusal text, or nothing when the call may go on.
std::optional<std::string> flagAsValue(const CallToolRequest& req);
std::optional<std::string> outsideConsoleRun(const CallToolRequest& req);

// The table of toolset groups: a toolset with no registered group offers nothing. Groups are
// registered by the program's entry, never by static initialisers.
using Group = std::function<std::vector<Tool>()>;
void RegisterToolset(std::string_view toolset, Group group);
// The registered groups of a toolset, in registration order.
std::vector<Group> ToolsetGroups(std::string_view toolset);

// Steps run after serving ends, in registration order.
void OnServeEnd(std::function<void()> step);
void RunServeEndSteps();

// The fixed instructions handed to every agent.
std::string_view Instructions();

struct ServerOptions {
  std::string version;
  int in_fd = 0;
  int out_fd = 1;
  // Calls run at the same time at most.
  int workers = 16;
  // How long calls still running at the end of input may finish before they are cancelled.
  std::chrono::milliseconds end_grace = std::chrono::seconds(5);
};

class Server {
 public:
  Server(const ToolContext& tc, ServerOptions opts);
  ~Server();
  void AddTools(std::vector<Tool> tools);
  // Serves until the input ends or `ctx` ends; waits for the calls still running.
  Result<void> Serve(const Context& ctx);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace vexa::mcp
