// The policy of one coding-agent run driven through the Agent Client Protocol: what the agent
// may read (the project and the plugin folder), what it may write (the project, never the
// governed files, never what the project's run rules deny), which shell commands it may start
// and which of the program's MCP tools it may call. Every answer comes with a short reason.
// Built once before the agent starts and read-only afterwards, so the connection's threads
// share it without a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/acp/acp.h"
#include "internal/base/result.h"
#include "internal/runrules/runrules.h"

namespace re2 {
class RE2;
}

namespace vexa::companion::skills {

// One file rule: the pattern as written (shown in refusals) and its compiled form.
struct FilePattern {
  std::string text;
  std::shared_ptr<const re2::RE2> re;
};

// A file rule compiled: it applies to a project-relative path with "/" separators, ignores
// case, and matches the path and everything below it. A pattern with a "/" (after a leading
// "./" is removed) is anchored at the project folder, one without floats to any depth; "**/"
// is any number of whole folders, "**" anything, "*" anything within a name, "?" one
// character of a name. Names are matched byte by byte, so a name that is not UTF-8 cannot
// slip past a rule.
Result<FilePattern> compile(std::string_view pattern);
// The first pattern of `list` that matches `rel`, or null.
const FilePattern* matching(const std::vector<FilePattern>& list, std::string_view rel);

// Why `path` is refused whatever the system, empty when it is not: names that mean something
// else to Windows (a colon after the drive, a drive-relative path, names ending in a dot or a
// space, device names), which an agent may use out of habit.
std::string unsafePath(std::string_view path);
// `path` with its links resolved as far as it exists, the missing rest joined back, so a file
// not written yet resolves to where it would be created; "<path> is a link that points
// nowhere" for a dangling link on the way.
Result<std::string> evalExisting(const std::string& path);
// Opens `rel` (a clean relative path) below the folder `base`, never leaving it through ".."
// or a link; `flags` as for open.
Result<int> openConfined(const std::string& base, const std::string& rel, int flags);
// Whether `path` is `folder` or lies below it (both absolute and clean).
bool within(const std::string& folder, const std::string& path);

struct Decision {
  bool allowed = false;
  std::string reason;
};

class Policy {
 public:
  std::string root;    // the project folder, links resolved
  std::string plugin;  // the plugin folder, links resolved: readable, never writable
  runrules::Rules rules;
  std::vector<FilePattern> files;    // rules.Files compiled
  std::vector<FilePattern> protect;  // the folders and files no run changes, compiled
  std::vector<std::string> guarded;  // the run's governed paths, resolved
  std::vector<std::string> shell;    // command prefixes this run may start
  std::vector<std::string> noShell;  // command prefixes no console run may start
  std::vector<std::string> never;    // the program's MCP tools this run may not call

  // The text of a file for the agent, from its `line`th line (counted from 1) and at most
  // `limit` lines when given.
  Result<std::string> read(const std::string& path, std::optional<int64_t> line,
                           std::optional<int64_t> limit) const;
  // Replaces a file of the project with `content`, creating its missing folders.
  Result<void> write(const std::string& path, std::string_view content) const;
  // `path` relative to the project with "/" separators when it lies inside it, else as given.
  std::string relative(const std::string& path) const;
  // `path` made absolute (relative to the project) with its links resolved.
  Result<std::string> resolve(const std::string& path) const;
  // Why an access to the resolved `path` is refused, empty when it is allowed.
  std::string refuse(const std::string& path, bool changing) const;

  // The decision on a permission request for `call`; `extra` are further paths the caller
  // gathered for the same call from earlier updates.
  Decision decide(const std::vector<std::string>& extra, const acp::ToolCall& call) const;
  Decision shellDecision(const std::string& command) const;
};

// The policy of a run of `skill` (a leading "/" allowed) in `project`, reading also in
// `plugin`; `ideaRun` for a station run of an idea; `guarded` the run's governed paths.
Result<Policy> newPolicy(const std::string& project, const std::string& plugin,
                         std::string_view skill, bool ideaRun, const runrules::Rules& rules,
                         const std::vector<std::string>& guarded);

// The largest file read for an agent, and the largest content written for it.
inline constexpr int64_t kMaxReadBytes = 2097152;
inline constexpr size_t kMaxWriteBytes = 8388608;

// Runs once a written file's new content is on disk, before the rename that puts it in place;
// its error abandons the write. Tests set it to fail a write there (a full disk).
extern std::function<Result<void>()> beforeRename;

// The pieces of the decision, for the handler and for tests.
std::vector<std::string> toolPaths(const acp::ToolCall& call);
std::string commandOf(std::string_view rawInput);
bool startsWith(std::string_view command, std::string_view prefix);
bool plainCommand(std::string_view command);
bool namesTool(std::string_view title, std::string_view tool);
bool vexaTool(std::string_view title);
std::string shellName(std::string_view text);
std::string namesShell(const acp::ToolCall& call);

}  // namespace vexa::companion::skills
