#include "internal/record/plan/tasks.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/record/plan/grammar.h"
#include "internal/records/lines.h"

namespace vexa::record::plan {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::TrimSpace(s)); }

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Applies the leading markers of a task line's rest and leaves the title.
void readMarkers(TaskView& task, std::string_view rest) {
  const PlanGrammar& g = planGrammar();
  re2::StringPiece input = piece(rest);
  re2::StringPiece tag;
  while (RE2::Consume(&input, g.taskTag, &tag)) {
    std::string marker = trimmed(view(tag));
    std::string lower = text::ToLower(marker);
    re2::StringPiece digits;
    if (marker == "P") {
      task.parallel = true;
    } else if (RE2::FullMatch(marker, g.phaseTag, &digits)) {
      task.phase = std::string(view(digits));
    } else if (RE2::FullMatch(marker, g.storyTag)) {
      task.story = marker;
    } else if (lower.starts_with("model:")) {
      task.model = trimmed(std::string_view(marker).substr(6));
    } else if (lower.starts_with("effort:")) {
      task.effort = trimmed(std::string_view(marker).substr(7));
    } else if (lower.starts_with("owner:")) {
      task.owner = trimmed(std::string_view(marker).substr(6));
    }
  }
  task.text = trimmed(view(input));
}

}  // namespace

std::vector<std::string> splitLines(std::string_view text) { return text::Split(text, "\n"); }

TaskDocument ParseTasks(std::string_view textIn) {
  const PlanGrammar& g = planGrammar();
  TaskDocument doc;
  bool inDependencies = false;
  TaskView* last = nullptr;
  for (const std::string& line : splitLines(textIn)) {
    if (auto heading = records::HeadingText(line)) {
      inDependencies = text::ToLower(*heading).find("user story dependencies") != std::string::npos;
      re2::StringPiece id, name;
      if (RE2::FullMatch(*heading, g.groupHeading, &id, &name)) {
        doc.groups.push_back(TaskGroup{std::string(view(id)), std::string(view(name)), {}});
      }
      last = nullptr;
      continue;
    }
    if (inDependencies) {
      re2::StringPiece story, rest;
      if (RE2::FullMatch(line, g.storyDependency, &story, &rest)) {
        doc.dependencies[std::string(view(story))] = StoryDependencies(view(story), view(rest));
      }
      continue;
    }
    re2::StringPiece mark, id, rest;
    if (RE2::FullMatch(line, g.taskLine, &mark, &id, &rest)) {
      TaskView task;
      task.id = std::string(view(id));
      task.done = view(mark) != " ";
      readMarkers(task, view(rest));
      if (doc.groups.empty()) doc.groups.push_back(TaskGroup{});
      TaskGroup& group = doc.groups.back();
      if (!task.parallel && !group.tasks.empty()) task.deps.push_back(group.tasks.back().id);
      doc.total++;
      if (task.done) doc.done++;
      group.tasks.push_back(std::move(task));
      last = &group.tasks.back();
      continue;
    }
    if (last != nullptr && (line.starts_with("  ") || line.starts_with("\t"))) taskDetailLine(*last, line);
  }
  if (!doc.dependencies.empty()) {
    for (TaskGroup& group : doc.groups) {
      for (TaskView& task : group.tasks) {
        auto entry = doc.dependencies.find(task.story);
        if (task.story.empty() || entry == doc.dependencies.end()) continue;
        for (const TaskGroup& other : doc.groups) {
          for (const TaskView& dep : other.tasks) {
            if (!dep.story.empty() && contains(entry->second, dep.story) && !contains(task.deps, dep.id)) {
              task.deps.push_back(dep.id);
            }
          }
        }
      }
    }
  }
  return doc;
}

void taskDetailLine(TaskView& task, std::string_view line) {
  std::string_view rest = text::TrimSpace(line);
  if (rest.starts_with("- ")) rest.remove_prefix(2);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return;
  std::string key = text::ToLower(text::TrimSpace(rest.substr(0, colon)));
  std::string value = trimmed(rest.substr(colon + 1));
  if (key == "does") {
    task.does = value.empty() ? std::nullopt : std::optional<std::string>(value);
  } else if (key == "requirement") {
    task.requirement = value.empty() ? std::nullopt : std::optional<std::string>(value);
  } else if (key == "acceptance") {
    if (!value.empty()) task.acceptance.push_back(value);
  } else if (key == "files") {
    for (const std::string& raw : text::Split(value, ",")) {
      std::string item = trimmed(raw);
      std::string change = "modify";
      for (const char* kind : {"create", "modify", "delete"}) {
        std::string suffix = std::string(" (") + kind + ")";
        if (item.ends_with(suffix)) {
          item.resize(item.size() - suffix.size());
          change = kind;
          break;
        }
      }
      if (item.empty()) continue;
      size_t from = item.find_first_not_of('`');
      if (from == std::string::npos) {
        item.clear();
      } else {
        item = item.substr(from, item.find_last_not_of('`') - from + 1);
      }
      task.files.push_back(TaskFile{item, change});
    }
  }
}

std::vector<std::string> StoryDependencies(std::string_view story, std::string_view textIn) {
  std::string_view cut = textIn.substr(0, textIn.find('('));
  std::vector<std::string> out;
  if (text::EqualFoldASCII(text::TrimSpace(cut), "none")) return out;
  re2::StringPiece whole = piece(cut);
  re2::StringPiece match;
  size_t pos = 0;
  // Searching the whole text from an offset keeps the word boundary before it in view.
  while (pos <= cut.size() &&
         planGrammar().storyReference.Match(whole, pos, cut.size(), RE2::UNANCHORED, &match, 1)) {
    size_t at = static_cast<size_t>(match.data() - cut.data());
    std::string candidate(view(match));
    if (candidate != story && !NamedIndependent(cut.substr(0, at)) && !contains(out, candidate)) {
      out.push_back(candidate);
    }
    pos = at + std::max<size_t>(match.size(), 1);
  }
  return out;
}

bool NamedIndependent(std::string_view prefix) {
  size_t dot = prefix.rfind(". ");
  if (dot != std::string_view::npos) prefix.remove_prefix(dot + 2);
  std::string lower = text::ToLower(text::TrimSpace(prefix));
  return lower.ends_with("independent of") || lower.ends_with("not on");
}

std::optional<TaskLineMatch> matchTaskLine(std::string_view line) {
  re2::StringPiece mark, id;
  if (!RE2::FullMatch(piece(line), planGrammar().taskLine, &mark, &id)) return std::nullopt;
  return TaskLineMatch{static_cast<size_t>(mark.data() - line.data()), std::string(view(id))};
}

bool ValidTaskID(std::string_view id) { return RE2::FullMatch(piece(id), planGrammar().taskID); }

bool ValidAgentID(std::string_view id) {
  return id.size() <= 16 && RE2::FullMatch(piece(id), planGrammar().agentID);
}

std::string MarkedAgent(std::string_view prompt) {
  re2::StringPiece name;
  if (!RE2::PartialMatch(piece(prompt), planGrammar().agentMarker, &name)) return "";
  std::string agent(view(name));
  return ValidAgentID(agent) ? agent : "";
}

bool ValidDecisionID(std::string_view id) { return RE2::FullMatch(piece(id), planGrammar().decisionID); }

}  // namespace vexa::record::plan
