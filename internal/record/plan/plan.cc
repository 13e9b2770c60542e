#include "internal/record/plan/plan.h"

#include <algorithm>
#include <charconv>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/record/plan/grammar.h"
#include "internal/records/lines.h"

namespace vexa::record::plan {

namespace {

std::optional<std::string> nonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Whether `s` reads as a decimal integer of 64 bits: an optional sign, then digits.
bool decimalInteger(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string phaseKey(std::string_view groupID) {
  std::string_view rest = groupID;
  if (rest.starts_with("Ph")) rest.remove_prefix(2);
  if (rest.starts_with("P")) rest.remove_prefix(1);
  if (!decimalInteger(rest)) return "";
  return "P" + std::string(rest);
}

Result<std::vector<PlanPhase>> planPhases(const std::vector<std::string>& lines) {
  const PlanGrammar& g = planGrammar();
  std::vector<PlanPhase> phases;
  for (const std::string& line : lines) {
    if (auto heading = records::HeadingText(line)) {
      re2::StringPiece digits, name;
      if (!RE2::FullMatch(*heading, g.planPhaseHeading, &digits, &name)) continue;
      PlanPhase phase;
      phase.id = "P" + std::string(view(digits));
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), phase.n);
      if (ec != std::errc() || end != digits.data() + digits.size()) {
        return Errorf("read phase number: strconv.Atoi: parsing %q: value out of range", std::string(view(digits)));
      }
      phase.name = std::string(view(name));
      phases.push_back(std::move(phase));
      continue;
    }
    if (phases.empty()) continue;
    std::string_view trimmed = text::TrimSpace(line);
    constexpr std::string_view kGate = "**Gate**:";
    if (trimmed.starts_with(kGate)) {
      phases.back().gate = nonEmpty(std::string(text::TrimSpace(trimmed.substr(kGate.size()))));
    }
  }
  return phases;
}

std::vector<PlanDecision> planDecisions(const std::vector<std::string>& lines) {
  const PlanGrammar& g = planGrammar();
  std::vector<PlanDecision> decisions;
  for (const std::string& line : records::sectionLines(lines, "decisions log").value_or(records::Lines{})) {
    auto cells = records::TableCells(line);
    if (!cells || cells->size() < 5 || !ValidDecisionID((*cells)[0])) continue;
    const std::vector<std::string>& c = *cells;
    PlanDecision d;
    d.id = c[0];
    d.question = c[1];
    d.owner = c[3];
    size_t colon = c[2].find(':');
    if (colon == std::string::npos) {
      d.reason = nonEmpty(std::string(text::TrimSpace(c[2])));
    } else {
      d.recommended = nonEmpty(std::string(text::TrimSpace(std::string_view(c[2]).substr(0, colon))));
      d.reason = nonEmpty(std::string(text::TrimSpace(std::string_view(c[2]).substr(colon + 1))));
    }
    d.status = text::ToLower(c[4]).starts_with("decided") ? "decided" : "open";
    decisions.push_back(std::move(d));
  }
  for (const std::string& line : lines) {
    re2::StringPiece id, key, rest;
    if (!RE2::FullMatch(line, g.optionLine, &id, &key, &rest)) continue;
    for (PlanDecision& d : decisions) {
      if (d.id == view(id)) d.options.push_back(DecisionOption{std::string(view(key)), std::string(view(rest))});
    }
  }
  return decisions;
}

Result<PlanSnapshot> planFromSources(std::string_view tasks, std::string_view planText) {
  PlanSnapshot plan;
  TaskDocument doc = ParseTasks(tasks);
  int i = 0;
  for (const TaskGroup& group : doc.groups) {
    ++i;
    PlanPhase phase;
    phase.id = phaseKey(group.id);
    if (phase.id.empty()) phase.id = "P" + std::to_string(i);
    phase.n = i;
    phase.name = group.name;
    for (const TaskView& t : group.tasks) {
      SnapshotTask task;
      task.id = t.id;
      task.title = t.text;
      task.phase = t.phase.empty() ? phase.id : "P" + t.phase;
      task.story = nonEmpty(t.story);
      task.parallel = t.parallel;
      task.deps = t.deps;
      task.owner = nonEmpty(t.owner);
      task.checked = t.done;
      task.req = t.requirement;
      task.does = t.does;
      task.files = t.files;
      task.acceptance = t.acceptance;
      plan.tasks.push_back(std::move(task));
    }
    plan.phases.push_back(std::move(phase));
  }
  std::vector<std::string> lines = splitLines(planText);
  VEXA_TRY(std::vector<PlanPhase> declared, planPhases(lines));
  if (!declared.empty()) plan.phases = std::move(declared);
  for (const SnapshotTask& task : plan.tasks) {
    const std::string& id = task.phase.value_or("");
    bool known = std::any_of(plan.phases.begin(), plan.phases.end(), [&](const PlanPhase& p) { return p.id == id; });
    if (known) continue;
    PlanPhase extra;
    extra.id = id;
    extra.name = id;
    extra.n = static_cast<int64_t>(plan.phases.size()) + 1;
    plan.phases.push_back(std::move(extra));
  }
  plan.decisions = planDecisions(lines);
  return plan;
}

}  // namespace vexa::record::plan
