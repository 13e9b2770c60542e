// The feature-flow ("sdd") and exit-condition toolsets: the tools through which a coding agent
// records its station runs, decisions, tasks, threads, review gates and mocks in the idea
// record, reads the experience standard, and asks the exit-condition engine whether the work is
// done; with the steps the run tools share (which project a call works on, who acts, how a
// record refusal reaches the agent).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/mcp/mcp.h"
#include "internal/record/ship.h"

namespace vexa::mcp::tools {

// The "sdd" toolset's run, decision, task, thread, mock, gate and experience tools, in the
// toolset's order.
std::vector<Tool> SDDTools();
// The ten exit-condition tools, in the toolset's order.
std::vector<Tool> ExitConditionTools();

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

}  // namespace sdd_impl
}  // namespace vexa::mcp::tools
