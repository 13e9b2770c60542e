// The platform tools of the MCP server: the declaration scheme every tool follows, the project,
// organisation, hostname, route, service and descriptor tools, which run this program as a
// child through the bridge, and the registry set-up and push explanations the image tools
// share.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/mcp/mcp.h"

namespace vexa::mcp::tools {

// One parameter of a tool.
struct Param {
  enum class Type { kString, kNumber, kBoolean, kArray, kObject };
  std::string name;
  Type type = Type::kString;
  std::string description;
  bool required = false;
  std::vector<std::string> enum_values;
  // For an array: the schema of one item as JSON text (default: a string).
  std::string items;
};

// A declaration: the object schema holds the parameters in declaration order, `required` the
// required ones in that order; destructive and open-world are always on.
ToolDecl Declare(std::string name, std::string description, const std::vector<Param>& params, bool read_only,
                 bool idempotent);

// Builds the declarations and the other values the tools share. `mcp serve` calls it once
// before it takes any group; later calls do nothing.
void InitCatalogue();

std::vector<Tool> ProjectTools();
std::vector<Tool> ServiceTools();
std::vector<Tool> RouteTools();
std::vector<Tool> HostnameTools();
std::vector<Tool> DescriptorTools();

// The tools whose description the long help of a command replaces at serve time: the tool's
// name and the command's words below the root.
const std::vector<std::pair<std::string, std::vector<std::string>>>& CommandDescriptions();
// The served description of the project delete tool.
std::string ProjectsDeleteDescription();
// Replaces the description of every tool named in `texts`.
std::vector<Tool> WithDescriptions(std::vector<Tool> tools, const std::map<std::string, std::string>& texts);

// One path-to-service mapping of a route tool.
struct PathMapping {
  std::string path;
  std::string service;
};
// The call's `paths`: a non-empty array of objects with non-empty `path` and `service`.
Result<std::vector<PathMapping>> ParsePathMappings(const CallToolRequest& req);

// The text form of an `env` value (a JSON value given as text).
std::string EnvText(std::string_view json_value);
// The log tail of a `tail_lines` argument.
int64_t TailLines(const CallToolRequest& req);

// Makes sure pushes to the platform's registry can authenticate: at once when the credential
// helper is on PATH, otherwise through `vexa auth container-registry configure`.
Result<void> CheckDockerRegistryAuth(const CallContext& call);
// Explains a failed push of `image` from the failed command's output.
std::string ClassifyPushError(std::string_view image, std::string_view output);

}  // namespace vexa::mcp::tools
