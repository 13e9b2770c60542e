// The toolsets of the MCP server: the groups of tools an agent connection may ask for.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::mcp::toolsets {

// Every toolset, in the order the server registers them.
std::span<const std::string_view> AllToolsets();
// The toolsets served when none are named: all of them.
std::span<const std::string_view> DefaultToolsets();

// Refuses the first name that is neither "all" nor a toolset; an empty list is valid.
Result<void> Validate(const std::vector<std::string>& names);
// The enabled toolsets: every one when any name is "all", the defaults for an empty list,
// otherwise the names as given.
std::vector<std::string> Resolve(const std::vector<std::string>& names);
// Whether `name` is among the enabled toolsets (compared exactly).
bool IsEnabled(const std::vector<std::string>& enabled, std::string_view name);

// The value of a --toolsets flag split at commas, each part trimmed of white space.
std::vector<std::string> Split(std::string_view flag);

}  // namespace vexa::mcp::toolsets
