// Plan and tasks views of a folder spec.
#include "internal/companion/specify/plan.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/patterns.h"
#include "internal/records/findings.h"
#include "internal/screens/screens.h"

namespace vexa::companion::specify {
namespace {

std::string cellAt(const std::vector<std::string>& row, size_t i) {
  return i < row.size() ? row[i] : std::string();
}

std::string trimBackticks(std::string_view s) {
  const size_t b = s.find_first_not_of("` ");
  if (b == std::string_view::npos) return "";
  const size_t e = s.find_last_not_of("` ");
  return std::string(s.substr(b, e - b + 1));
}

// Every match of `re` in `text`, in order, repeats kept.
std::vector<std::string> allMatches(const RE2& re, std::string_view text) {
  std::vector<std::string> out;
  re2::StringPiece input = Piece(text);
  re2::StringPiece match;
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, input.size(), RE2::UNANCHORED, &match, 1)) {
    out.emplace_back(match.data(), match.size());
    pos = static_cast<size_t>(match.data() - text.data()) + std::max<size_t>(match.size(), 1);
  }
  return out;
}

bool tagLabel(std::string_view tag, std::string_view label) {
  return tag.size() >= label.size() && text::EqualFoldASCII(tag.substr(0, label.size()), label);
}

void setPhaseField(PhaseView& phase, std::string_view label, const std::string& value) {
  static const std::map<std::string, std::string PhaseView::*, std::less<>> fields = {
      {"goal", &PhaseView::goal},           {"steps", &PhaseView::steps},
      {"parallel with", &PhaseView::parallelWith}, {"acceptance test", &PhaseView::acceptance},
      {"gate", &PhaseView::gate},           {"risk", &PhaseView::risk},
      {"rollback", &PhaseView::rollback},   {"size", &PhaseView::size},
  };
  auto it = fields.find(text::ToLowerUnicode(label));
  if (it != fields.end()) phase.*(it->second) = value;
}

}  // namespace

std::vector<ReviewGateView> reviewGates(const records::Lines& lines) {
  std::vector<ReviewGateView> out;
  auto section = records::sectionLines(lines, "review gates");
  if (!section) return out;
  const Patterns& p = patterns();
  for (const auto& row : tableRows(*section).rows) {
    if (row.empty() || !RE2::FullMatch(Piece(row[0]), p.gateID)) continue;
    ReviewGateView g;
    g.id = row[0];
    g.beforePhase = records::phaseKey(cellAt(row, 1));
    g.reviewed = cellAt(row, 2);
    g.approver = cellAt(row, 4);
    const std::string artifact = cellAt(row, 3);
    g.artifacts = allMatches(p.mockRef, artifact);
    g.kind = trimBackticks(cellAt(row, 5));
    const std::string screen = trimBackticks(artifact);
    if (g.kind == "mock" && screens::ValidID(screen)) g.screens.push_back(screen);
    out.push_back(std::move(g));
  }
  return out;
}

BaselineResult baseline(const records::Lines& lines) {
  BaselineResult out;
  auto section = records::sectionLines(lines, "baseline");
  if (!section) return out;
  out.found = true;
  for (const std::string& line : *section) {
    std::string_view t = text::TrimSpace(line);
    if (t.substr(0, 2) != "- ") continue;
    std::string_view rest = t.substr(2);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    BaselineRow row;
    row.metric = std::string(text::TrimSpace(rest.substr(0, colon)));
    records::FieldList f = records::splitFields(rest.substr(colon + 1));
    row.value = f.head;
    if (auto it = f.fields.find("method"); it != f.fields.end()) row.method = it->second;
    if (auto it = f.fields.find("source"); it != f.fields.end()) row.source = it->second;
    row.measured = records::measuredValue(rest);
    out.rows.push_back(std::move(row));
  }
  return out;
}

PlanView readPlan(const records::Lines& lines, const TasksView* tasks, std::string_view planPath) {
  const Patterns& p = patterns();
  PlanView plan;
  plan.reviewGates = reviewGates(lines);
  plan.baseline = baseline(lines).rows;

  PhaseView* current = nullptr;
  for (const std::string& line : lines) {
    std::string_view trimmed = text::TrimSpace(line);
    std::string label, value;
    if (RE2::FullMatch(Piece(trimmed), p.headerLine, &label, &value) &&
        text::ToLowerUnicode(label) == "critical path") {
      plan.criticalPath = value;
    }
    if (auto heading = records::HeadingText(line)) {
      current = nullptr;
      std::string id, name;
      if (RE2::FullMatch(Piece(*heading), p.phaseText, &id, &name) &&
          (trimmed.substr(0, 3) == "###" || (id[0] >= '0' && id[0] <= '9'))) {
        PhaseView phase;
        phase.id = id;
        phase.name = name;
        plan.phases.push_back(std::move(phase));
        current = &plan.phases.back();
      }
      continue;
    }
    if (current != nullptr && RE2::FullMatch(Piece(line), p.conceptFact, &label, &value)) {
      setPhaseField(*current, label, value);
    }
  }

  if (tasks != nullptr) {
    for (PhaseView& phase : plan.phases) {
      for (const TaskGroup& group : tasks->groups) {
        for (const TaskView& task : group.tasks) {
          if (!text::EqualFoldASCII(task.phase, phase.id)) continue;
          phase.tasks.total++;
          if (task.done) phase.tasks.done++;
        }
      }
    }
  }

  if (auto section = records::sectionLines(lines, "model plan")) {
    TableRowsResult table = tableRows(*section);
    std::map<std::string, size_t> column;
    for (size_t i = 0; i < table.heading.size(); i++) column[text::ToLowerUnicode(table.heading[i])] = i;
    auto cell = [&](const std::vector<std::string>& row, const char* header) {
      auto it = column.find(header);
      return it == column.end() ? std::string() : cellAt(row, it->second);
    };
    for (const auto& row : table.rows) {
      ModelRow m;
      m.phase = records::phaseKey(cell(row, "phase"));
      m.purpose = cell(row, "purpose");
      m.model = cell(row, "model");
      m.effort = cell(row, "effort");
      m.cost = cell(row, "cost");
      m.speed = cell(row, "speed");
      m.accuracy = cell(row, "accuracy");
      m.why = cell(row, "why");
      plan.modelPlan.push_back(std::move(m));
    }
  }

  if (auto section = records::sectionLines(lines, "decisions log")) {
    for (const auto& row : tableRows(*section).rows) {
      if (row.empty() || !RE2::FullMatch(Piece(row[0]), p.decisionID)) continue;
      DecisionView d;
      d.id = row[0];
      const std::string decision = cellAt(row, 1);
      d.recommendation = cellAt(row, 2);
      d.owner = cellAt(row, 3);
      DecisionStatus s = decisionStatus(cellAt(row, 4));
      d.status = s.status;
      d.date = s.day;
      std::string question, answer;
      if (d.status == "decided" && RE2::FullMatch(Piece(decision), p.question, &question, &answer)) {
        d.question = question;
        d.answer = answer;
      } else {
        d.question = decision;
      }
      d.findings = records::FindingRefs(text::Join(row, " "));
      d.source = std::string(planPath);
      plan.decisions.push_back(std::move(d));
    }
  }
  return plan;
}

bool namedIndependent(std::string_view before) {
  const size_t stop = before.rfind(". ");
  if (stop != std::string_view::npos) before = before.substr(stop + 2);
  const std::string t = text::ToLowerUnicode(text::TrimSpace(before));
  auto endsWith = [&](std::string_view tail) {
    return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
  };
  return endsWith("independent of") || endsWith("not on");
}

std::vector<std::string> storyDependencies(std::string_view story, std::string_view text) {
  std::vector<std::string> out;
  const size_t paren = text.find('(');
  if (paren != std::string_view::npos) text = text.substr(0, paren);
  if (text::ToLowerUnicode(text::TrimSpace(text)) == "none") return out;
  const RE2& ref = patterns().storyRef;
  re2::StringPiece input = Piece(text);
  re2::StringPiece match;
  size_t pos = 0;
  while (pos <= text.size() && ref.Match(input, pos, input.size(), RE2::UNANCHORED, &match, 1)) {
    const size_t at = static_cast<size_t>(match.data() - text.data());
    std::string id(match.data(), match.size());
    pos = at + std::max<size_t>(match.size(), 1);
    if (id == story || namedIndependent(text.substr(0, at))) continue;
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  }
  return out;
}

std::optional<TasksView> readTasks(const std::string& path) {
  auto lines = records::readLines(path);
  if (!lines) return std::nullopt;
  const Patterns& p = patterns();
  TasksView v;
  bool inDependencies = false;
  for (const std::string& line : *lines) {
    if (auto heading = records::HeadingText(line)) {
      std::string id, name;
      if (RE2::FullMatch(Piece(*heading), p.groupText, &id, &name)) v.groups.push_back(TaskGroup{id, name, {}});
      inDependencies = text::ToLowerUnicode(*heading).find("user story dependencies") != std::string::npos;
      continue;
    }
    if (inDependencies) {
      std::string story, needs;
      if (RE2::FullMatch(Piece(line), p.dependsLine, &story, &needs)) {
        v.dependencies[story] = storyDependencies(story, needs);
      }
      continue;
    }
    std::string box, id, rest;
    if (!RE2::FullMatch(Piece(line), p.taskLine, &box, &id, &rest)) continue;
    TaskView task;
    task.id = id;
    task.done = box == "x" || box == "X";
    re2::StringPiece input = Piece(rest);
    std::string tag;
    while (RE2::Consume(&input, p.taskTag, &tag)) {
      const std::string t(text::TrimSpace(tag));
      std::string digits;
      if (t == "P") {
        task.parallel = true;
      } else if (RE2::FullMatch(Piece(t), p.phaseTag, &digits)) {
        task.phase = digits;
      } else if (RE2::FullMatch(Piece(t), p.storyTag)) {
        task.story = t;
      } else if (tagLabel(t, "model:")) {
        task.model = std::string(text::TrimSpace(std::string_view(t).substr(6)));
      } else if (tagLabel(t, "effort:")) {
        task.effort = std::string(text::TrimSpace(std::string_view(t).substr(7)));
      } else if (tagLabel(t, "owner:")) {
        task.owner = std::string(text::TrimSpace(std::string_view(t).substr(6)));
      }
    }
    task.text = std::string(text::TrimSpace(std::string_view(input.data(), input.size())));
    if (v.groups.empty()) v.groups.push_back(TaskGroup{});
    v.groups.back().tasks.push_back(std::move(task));
    v.total++;
    if (v.groups.back().tasks.back().done) v.done++;
  }
  return v;
}

}  // namespace vexa::companion::specify
