// The console's small edits of a folder spec: a task of tasks.md marked done or assigned, a
// functional requirement of spec.md marked tested or reviewed (or given a missing task), a
// clarification answer recorded in spec.md and a decision recorded in plan.md's decisions log.
// Each edit changes one line or adds a few and puts the file back whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/text_file.h"
#include "internal/companion/specify/write_rules.h"

namespace vexa::companion::specify {

// <project>/specs/<spec> of a folder spec; 404 for an unknown spec or a single-file one.
Result<std::string> specFolder(const std::string& root, const std::string& spec);
// A file of a spec folder, read after resolving links and confining it to the project.
Result<textFile> readSpecFile(const std::string& root, const std::string& spec,
                              const std::string& path);

// POST specs/<spec>/tasks/<task>: {action: done|assign, note, who}.
Written taskWrite(const std::string& root, const std::string& spec, const std::string& task,
                  std::string_view body);
// POST specs/<spec>/requirements/<requirement>: {action: tested-by|reviewed|add-task, note, who}.
Written requirementWrite(const std::string& root, const std::string& spec,
                         const std::string& requirement, std::string_view body);

// Adds "- [ ] T<n> <text>" to the file's last convergence group, starting a new group when the
// file does not end with one.
void appendConvergenceTask(textFile& f, const std::string& text);

// Records "- Q: <question> → A: <answer>" under a spec's Clarifications; the written path.
Result<std::vector<std::string>> clarifyAnswer(const std::string& root, const std::string& spec,
                                               const std::string& question,
                                               const std::string& answer);
// Records the answer in the status cell (and the owner in the owner cell) of the decision's row
// of plan.md; the written path.
Result<std::vector<std::string>> decidePlan(const std::string& root, const std::string& spec,
                                            const std::string& decision,
                                            const std::string& answer, const std::string& owner,
                                            const std::string& by);

}  // namespace vexa::companion::specify
