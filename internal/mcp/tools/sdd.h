// The feature-flow ("sdd"), exit-condition and canvas toolsets: the tools through which a coding
// agent sets a project up and keeps it fresh, creates specification folders, records its
// station runs, decisions, tasks, threads, review gates and mocks in the idea record, reads the
// experience standard, asks the exit-condition engine whether the work is done, and answers a
// person with screens in the local console; with the steps the run tools share (which project
// a call works on, who acts, how a record refusal reaches the agent).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/config/system_config.h"
#include "internal/mcp/mcp.h"
#include "internal/record/ship.h"

namespace vexa::mcp::tools {

// The "sdd" toolset, in its order: the workspace set-up and instruction tools, the
// specification folders, the refresh, then the run, decision, task, thread, mock, gate and
// experience tools.
std::vector<Tool> SDDTools();
// The ten exit-condition tools, in the toolset's order.
std::vector<Tool> ExitConditionTools();
// The seven canvas tools, which ask the local console's canvas over loopback HTTP.
std::vector<Tool> CanvasTools();

// The machine-wide settings the set-up and refresh tools read (the process's own unless
// replaced; tests replace them). Empty restores the process's settings.
using SettingsSource = std::function<config::SystemConfig()>;
void SetWorkspaceSettings(SettingsSource source);

// Makes the reader of a project's service makeup that the run start tool hands the record for
// the snapshot before an idea's first Implement run, given the time it may take.
using MakeupReaderFactory = std::function<record::MakeupReader(std::chrono::milliseconds budget)>;
// Set by the program's entry before serving; without one the start tool uses NoMakeupReader.
void SetMakeupReader(MakeupReaderFactory factory);
// A reader that never reads: the record notes the reason in place of a snapshot.
record::MakeupReader NoMakeupReader(std::chrono::milliseconds budget);

namespace sdd_impl {

// The project root a run tool works on, or the error result the handler answers instead.
struct RunDir {
  std::string root;
  std::optional<ToolResult> refusal;
};
RunDir runDir(const CallToolRequest& req);
// The acting person's login, source and e-mail in `root`.
Result<record::Person> runWho(const CallContext& call, const std::string& root);
// A record error as the agent reads it: a refusal as compact {"refused","message","remedy"},
// another record error as "message; remedy", anything else as its text.
ToolResult recordError(const Error& err);
// The string elements of the array argument `name`, others skipped; none when it is no array.
std::optional<std::vector<std::string>> stringArray(const CallToolRequest& req, std::string_view name);

// The workspace set-up, instruction and refresh tools, and the feature-document folders
// (specs/<name>).
Result<ToolResult> handleSDDInit(const CallContext& call, const CallToolRequest& req);
Result<ToolResult> handleSDDConstitution(const CallContext& call, const CallToolRequest& req);
Result<ToolResult> handleSDDGetTemplate(const CallContext& call, const CallToolRequest& req);
Result<ToolResult> handleSDDInstructions(const CallContext& call, const CallToolRequest& req);
Result<ToolResult> handleSDDListTemplates(const CallContext& call, const CallToolRequest& req);
Result<ToolResult> handleRefresh(const CallContext& call, const CallToolRequest& req);
Result<ToolResult> handleSDDListSpecs(const CallContext& call, const CallToolRequest& req);
Result<ToolResult> handleSDDCreateSpec(const CallContext& call, const CallToolRequest& req);

}  // namespace sdd_impl
}  // namespace vexa::mcp::tools
