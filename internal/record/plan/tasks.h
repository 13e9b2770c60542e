// Reading a spec's tasks.md: phases (groups) of tasks with their check marks, markers, detail
// lines and dependencies, and the user-story dependencies section. Also the identifiers every
// plan reader and writer shares. Everything here is a pure function of the text given; a line
// that fits no rule is simply ignored, so reading never fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::record::plan {

// The lines of a plan file: split at every line feed only, so n line feeds give n+1 lines, a
// final line feed a last empty line, and a carriage return stays in its line.
std::vector<std::string> splitLines(std::string_view text);

struct TaskFile {
  std::string path;
  std::string change;  // "create", "modify" or "delete"
  bool operator==(const TaskFile&) const = default;
};

struct TaskView {
  std::string id;  // "T" and digits, as written
  bool done = false;
  bool parallel = false;
  std::string phase;  // the digits of a Ph<digits> marker
  std::string story;  // "US<digits>"
  std::string model, effort, owner;
  std::string text;  // the title
  std::optional<std::string> does;
  std::vector<TaskFile> files;
  std::vector<std::string> acceptance;
  std::optional<std::string> requirement;
  std::vector<std::string> deps;
};

struct TaskGroup {
  std::string id;  // as written in its heading; empty for the implicit first group
  std::string name;
  std::vector<TaskView> tasks;
};

struct TaskDocument {
  std::vector<TaskGroup> groups;
  int done = 0;
  int total = 0;
  // A user story and the stories it depends on.
  std::map<std::string, std::vector<std::string>> dependencies;
};

TaskDocument ParseTasks(std::string_view text);
// Applies one indented detail line ("Does:", "Requirement:", "Acceptance:", "Files:") to a task.
void taskDetailLine(TaskView& task, std::string_view line);
// The stories `story` depends on after the text of its dependencies line.
std::vector<std::string> StoryDependencies(std::string_view story, std::string_view text);
// Whether the text before a story reference negates it ("... independent of", "... not on").
bool NamedIndependent(std::string_view prefix);

// A task line's check box: the byte offset of its mark (" ", "x" or "X") in the line and the
// task id, when the line is a task line.
struct TaskLineMatch {
  size_t mark = 0;
  std::string id;
};
std::optional<TaskLineMatch> matchTaskLine(std::string_view line);

// "T" and digits.
bool ValidTaskID(std::string_view id);
// "agent-" and a positive number without leading zero, at most 16 bytes.
bool ValidAgentID(std::string_view id);
// The agent a sub-agent prompt names in its leading "[vexa-agent: <id>]" line, or "".
std::string MarkedAgent(std::string_view prompt);
// "Q-" and digits.
bool ValidDecisionID(std::string_view id);

}  // namespace vexa::record::plan
