// The "git" toolset: initialise a repository, create, switch and merge branches, stage,
// commit, and read the status and the changes of a working tree, confined to the repository
// folder inside a console run.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/mcp/mcp.h"

namespace vexa::mcp::tools {

// The eight git tools, in catalogue order.
std::vector<Tool> GitTools();

namespace git_impl {

// `paths` of tool `tool` as git may see them: relative to `dir`, none climbing out of it, none
// an option or pathspec magic; absolute paths only outside a console run.
Result<std::vector<std::string>> InsidePaths(const std::string& tool, const std::string& dir,
                                             const std::vector<std::string>& paths);
// `target` relative to `base`, through symbolic links when the plain form climbs out.
Result<std::string> RelativeTo(const std::string& base, const std::string& target);
// `path` with the symbolic links of its longest existing part resolved.
std::string ResolveExisting(const std::string& path);

}  // namespace git_impl
}  // namespace vexa::mcp::tools
