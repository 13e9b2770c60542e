// A project's own files as the console reads them: the specs/ and docs/ listings, the text of
// one file inside specs/, docs/ or the project, the task progress of each specs/<name> folder, the design
// views of the project's code, and the making of a new idea-stage project.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/api.h"

namespace vexa::json {
class Writer;
}

namespace vexa::companion::specify {

// Files are served up to this many bytes.
inline constexpr size_t kMaxTextFile = size_t{4} << 20;

// GET specs: {"specs": the summary of each listed spec}.
Result<Value> listSpecs(const std::string& root);
// The paths below docs/ of its Markdown and HTML files, sorted; a missing docs/ lists none.
Result<std::vector<std::string>> listDocs(const std::string& root);
// GET docs: {"files", "state", "at"}, the state of the project's latest documentation run.
Result<Value> docsList(const API& api, const std::string& project, const std::string& root);
// GET specs/file, docs/file and file: {"path", "text"} of the file `rel` inside `base`.
Result<Value> readText(const std::string& base, const std::string& rel);

struct SpecTask {
  std::string Spec;
  std::optional<std::string> SpecPath;
  std::optional<std::string> TasksPath;
  int Done = 0;
  int Total = 0;
  std::optional<std::string> UpdatedAt;
};
struct TaskProgress {
  std::string System;
  std::vector<SpecTask> Specs;
  int Done = 0;
  int Total = 0;
};
void WriteJSON(json::Writer& w, const TaskProgress& v);
// The ticked and all task boxes of each spec folder's tasks.md; never fails.
TaskProgress taskProgress(const std::string& system, const std::string& root);

// The design page's reads: the component list, the probe catalogue, each spec's timeline.
Routed designRoute(const std::string& root, const std::vector<std::string>& parts);

// POST specify/projects: makes and registers a new idea-stage project.
Result<Value> createProject(API& api, const httpx::Request& r);
// The folder a new project is made in, and "root" or "active-system" for where it comes from.
Result<std::pair<std::string, std::string>> workspaceRoot(const std::vector<std::string>& roots,
                                                          const std::string& active);
// Whether the folder is the user's home folder or a file-system root.
bool sharedFolder(const std::string& folder);

}  // namespace vexa::companion::specify
