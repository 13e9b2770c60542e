// Spec requirements, task boxes and the model plan.
#include "internal/records/specs.h"

#include <algorithm>
#include <map>
#include <optional>

#include "internal/base/format.h"
#include "internal/records/findings.h"
#include "internal/records/grammar.h"
#include "internal/specreq/specreq.h"

namespace vexa::records {

std::vector<SpecRequirement> SpecRequirements(const std::string& path) {
  std::vector<SpecRequirement> out;
  auto lines = readLines(path);
  if (!lines) return out;
  for (const specreq::Rule& rule : specreq::Rules(*lines)) {
    if (rule.ID.rfind("FR-", 0) != 0) continue;
    out.push_back(SpecRequirement{rule.ID, rule.Text, FindingRefs(rule.Item)});
  }
  return out;
}

TaskCount CountTasks(std::string_view content) {
  TaskCount count;
  for (const std::string& line : text::Split(content, "\n")) {
    std::string box;
    if (!RE2::PartialMatch(Piece(line), grammar().taskBox, &box)) continue;
    ++count.total;
    if (box != " ") ++count.done;
  }
  return count;
}

ModelPlanCheck checkModelPlan(const Lines& lines) {
  auto section = sectionLines(lines, "model plan");
  if (!section) return {0, {"plan.md has no model plan section"}};

  std::optional<std::size_t> modelCol, effortCol;
  std::vector<std::string> keys;
  std::map<std::string, bool> ready;
  for (const std::string& line : *section) {
    auto cells = TableCells(line);
    if (!cells) continue;
    if (!modelCol && !effortCol) {
      for (std::size_t i = 0; i < cells->size(); ++i) {
        std::string word = text::ToLowerUnicode((*cells)[i]);
        if (word == "model") modelCol = i;
        if (word == "effort") effortCol = i;
      }
      continue;
    }
    if (!modelCol || !effortCol) continue;
    if (cells->size() <= std::max(*modelCol, *effortCol)) continue;
    const std::string& first = (*cells)[0];
    std::size_t b = first.find_first_not_of("-: \t");
    if (b == std::string::npos) continue;  // a separator row
    std::string key = phaseKey(first);
    if (!ready.count(key)) keys.push_back(key);
    ready[key] = filled((*cells)[*modelCol]) && filled((*cells)[*effortCol]);
  }
  if (!modelCol || !effortCol) return {0, {"the model plan table needs Model and Effort columns"}};

  std::vector<std::string> phases;
  for (const std::string& line : lines) {
    std::string name;
    if (RE2::PartialMatch(Piece(line), grammar().phaseHeading, &name)) {
      phases.push_back(text::ToLowerUnicode(name));
    }
  }
  if (phases.empty()) phases = keys;
  if (phases.empty()) return {0, {"the model plan lists no phase"}};

  ModelPlanCheck check;
  for (const std::string& phase : phases) {
    auto it = ready.find(phase);
    if (it == ready.end() || !it->second) {
      check.problems.push_back(
          Sprintf("Phase %s has no model and effort in the model plan", phase));
    }
  }
  check.ready = static_cast<int>(phases.size() - check.problems.size());
  return check;
}

}  // namespace vexa::records
