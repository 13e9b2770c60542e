// Calling one tool of a group in this process, as the tool tests do.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/mcp/mcp.h"

namespace vexa::mcp::tools::testing_support {

// The result of tool `name` of `group` with `args`; a protocol failure or an unknown name fails
// the test and gives an empty result.
inline ToolResult CallTool(const std::vector<Tool>& group, const std::string& name, const nlohmann::json& args) {
  for (const Tool& t : group) {
    if (t.decl.name != name) continue;
    auto got = t.handler(CallContext{}, CallToolRequest{name, args.dump()});
    EXPECT_TRUE(got.ok());
    return got.ok() ? *got : ToolResult{};
  }
  ADD_FAILURE() << "no tool " << name;
  return {};
}

// The text of a result's first content item.
inline std::string ResultText(const ToolResult& r) { return r.content.empty() ? "" : r.content[0].text; }

}  // namespace vexa::mcp::tools::testing_support
