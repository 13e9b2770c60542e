// Spec edits of tasks, requirements, clarifications and plan decisions.
#include "internal/companion/specify/spec_write.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <optional>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/patterns.h"
#include "internal/companion/specify/read_views.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/lines.h"

namespace vexa::companion::specify {
namespace spec_write_impl {

struct SpecPatterns {
  RE2 taskID{R"(^T\d+$)", Patterns::Options()};
  RE2 taskParts{R"(^(\s*[-*]\s*\[)( |x|X)(\]\s*T\d+\s*)((?:\[[^\]]+\]\s*)*)(.*)$)",
                Patterns::Options()};
  RE2 ownerTag{R"(\[owner:[^\]]*\]\s*)", Patterns::Options()};
  RE2 reqID{R"(^FR-\d+$)", Patterns::Options()};
  RE2 groupHead{R"((?i)^##\s+(?:group|phase)\s+(\d+)\b)", Patterns::Options()};
  RE2 converge{R"((?i)^##\s+group\s+\d+\s*:\s*convergence\s*$)", Patterns::Options()};
  RE2 taskNumber{R"(\bT(\d+)\b)", Patterns::Options()};
};

const SpecPatterns& specPatterns() {
  static const SpecPatterns p;
  return p;
}

// An element with its text replaced, keeping a CR that ended it.
std::string withText(const std::string& element, const std::string& text) {
  return element.ends_with('\r') ? text + "\r" : text;
}

struct Action {
  std::string action, note, who;
};

Result<Action> readAction(std::string_view body, const std::vector<std::string>& allowed,
                          bool needsWho) {
  const std::string shape = "{action: " + text::Join(allowed, "|") + ", note, who}";
  std::optional<std::string> action, note, who;
  VEXA_CHECK(decodeBody(body, shape, {{"action", &action}, {"note", &note}, {"who", &who}}));
  bool known = false;
  for (const std::string& a : allowed) known = known || (action && *action == a);
  if (!known) return httpError(400, Sprintf("body must be %s", shape));
  Action out;
  out.action = *action;
  VEXA_TRY(out.note, recordText("note", note.value_or("")));
  VEXA_TRY(out.who, recordText("who", who.value_or("")));
  if (out.who.empty() && needsWho) {
    return httpError(400, "who is required: the name or role of the person writing");
  }
  return out;
}

// The detail of a spec from a fresh load, with the one written path (none when nothing was
// written, so that the frame journals nothing).
Written specAnswer(const std::string& root, const std::string& spec, std::string path) {
  Written out;
  if (!path.empty()) out.paths.push_back(std::move(path));
  auto run = [&]() -> Result<Value> {
    VEXA_TRY(DiscoveryData d, loadDiscovery(root));
    SpecViews views(d);
    VEXA_TRY(SpecDetail detail, views.specDetail(spec));
    json::Writer w;
    WriteJSON(w, detail);
    VEXA_TRY(std::string text, w.Finish());
    return value(std::move(text));
  };
  out.answer = run();
  return out;
}

// What an edit gives before its answer: the path it wrote (empty when it wrote nothing).
using Edit = std::function<Result<std::string>()>;

Written runEdit(const std::string& root, const std::string& spec, const Edit& edit) {
  auto wrote = redoWhenChanged<std::string>(edit);
  if (!wrote.ok()) {
    Written out;
    out.answer = wrote.error();
    return out;
  }
  return specAnswer(root, spec, *wrote);
}

// The path written for `f`, once it is replaced.
Result<std::string> write(const textFile& f) {
  VEXA_CHECK(f.replaceFile());
  return rel(f.root, f.path);
}

}  // namespace spec_write_impl

Result<std::string> specFolder(const std::string& root, const std::string& spec) {
  VEXA_TRY(DiscoveryData d, loadDiscovery(root));
  const SpecData* found = nullptr;
  for (const SpecData& s : d.specs) {
    if (s.spec.ID == spec) {
      found = &s;
      break;
    }
  }
  if (found == nullptr) return httpError(404, Sprintf("no spec '%s'", spec));
  const std::string folder = root + "/specs/" + spec;
  if (found->specPath != folder + "/spec.md") {
    return httpError(404, Sprintf("spec '%s' is a single file and has no tasks.md", spec));
  }
  return folder;
}

Result<textFile> readSpecFile(const std::string& root, const std::string& spec,
                              const std::string& path) {
  const std::string base = path.substr(path.find_last_of('/') + 1);
  const Error missing = httpError(404, Sprintf("spec '%s' has no %s", spec, base));
  VEXA_TRY(std::string project, fsutil::ResolveLinks(root));
  auto resolved = fsutil::ResolveLinks(path);
  if (!resolved.ok()) {
    if (IsNotExist(resolved.error())) return missing;
    return resolved.error();
  }
  if (!fsutil::Within(project, *resolved)) {
    return httpError(400, Sprintf("%s is not inside the project", rel(root, path)));
  }
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return httpError(400, Sprintf("%s is not a file", rel(root, path)));
  }
  auto f = readTextFile(*resolved);
  if (!f.ok()) return missing;
  f->root = project;
  return f;
}

Written taskWrite(const std::string& root, const std::string& spec, const std::string& task,
                  std::string_view body) {
  namespace impl = spec_write_impl;
  const impl::SpecPatterns& p = impl::specPatterns();
  return impl::runEdit(root, spec, [&]() -> Result<std::string> {
    VEXA_TRY(std::string folder, specFolder(root, spec));
    VEXA_TRY(textFile f, readSpecFile(root, spec, folder + "/tasks.md"));
    long at = -1;
    if (RE2::FullMatch(Piece(task), p.taskID)) {
      for (size_t i = 0; i < f.lines.size() && at < 0; ++i) {
        std::string id;
        if (RE2::FullMatch(Piece(lineText(f.lines[i])), patterns().taskLine, nullptr, &id,
                           nullptr) &&
            id == task) {
          at = static_cast<long>(i);
        }
      }
    }
    if (at < 0) return httpError(404, Sprintf("spec '%s' has no task %s", spec, task));
    VEXA_TRY(impl::Action a, impl::readAction(body, {"done", "assign"}, false));
    std::string& element = f.lines[static_cast<size_t>(at)];
    std::string lead, box, idPart, tags, rest;
    RE2::FullMatch(Piece(lineText(element)), p.taskParts, &lead, &box, &idPart, &tags, &rest);
    std::string line;
    if (a.action == "done") {
      if (box != " ") return httpError(409, Sprintf("%s is already done", task));
      std::string suffix = " \u2014 Done";
      if (!a.note.empty()) suffix += ": " + a.note;
      suffix += Sprintf(" (%s, %s)", a.who, today());
      line = lead + "X" + idPart + tags + rest + suffix;
    } else {
      if (a.who.find_first_of("[]") != std::string::npos) {
        return httpError(400, "who may not hold [ or ]: it is written in an [owner: \u2026] tag");
      }
      RE2::GlobalReplace(&tags, p.ownerTag, "");
      std::string head = lead + box + idPart + tags;
      if (!head.ends_with(' ')) tags += " ";
      tags += "[owner: " + a.who + "]";
      std::string tail;
      if (!rest.empty()) tail = " " + rest;
      if (!a.note.empty()) tail += " \u2014 Assigned: " + a.note;
      line = lead + box + idPart + tags + tail;
    }
    element = impl::withText(element, line);
    return impl::write(f);
  });
}

void appendConvergenceTask(textFile& f, const std::string& task) {
  const spec_write_impl::SpecPatterns& p = spec_write_impl::specPatterns();
  int64_t group = 0, number = 0;
  long lastHeading = -1, lastText = -1;
  for (size_t i = 0; i < f.lines.size(); ++i) {
    std::string_view t = lineText(f.lines[i]);
    int64_t n = 0;
    if (RE2::PartialMatch(Piece(t), p.groupHead, &n) && n > group) group = n;
    if (t.starts_with("## ")) lastHeading = static_cast<long>(i);
    if (!text::TrimSpace(t).empty()) lastText = static_cast<long>(i);
    std::string id;
    if (RE2::FullMatch(Piece(t), patterns().taskLine, nullptr, &id, nullptr)) {
      int64_t num = 0;
      if (RE2::PartialMatch(Piece(id), p.taskNumber, &num) && num > number) number = num;
    }
  }
  std::string line = Sprintf("- [ ] T%03d %s", number + 1, task);
  if (lastHeading >= 0 &&
      RE2::FullMatch(Piece(lineText(f.lines[static_cast<size_t>(lastHeading)])), p.converge)) {
    f.insert(static_cast<size_t>(lastText) + 1, {line});
    return;
  }
  size_t at = f.lines.size();
  if (!f.lines.empty() && f.lines.back().empty()) --at;
  f.insert(at, {"", Sprintf("## Group %d: Convergence", group + 1), "", line});
}

Written requirementWrite(const std::string& root, const std::string& spec,
                         const std::string& requirement, std::string_view body) {
  namespace impl = spec_write_impl;
  const impl::SpecPatterns& p = impl::specPatterns();
  return impl::runEdit(root, spec, [&]() -> Result<std::string> {
    VEXA_TRY(std::string folder, specFolder(root, spec));
    VEXA_TRY(textFile f, readSpecFile(root, spec, folder + "/spec.md"));
    long at = -1;
    if (RE2::FullMatch(Piece(requirement), p.reqID)) {
      RE2 line(R"(^\s*[-*]\s*\*\*)" + RE2::QuoteMeta(Piece(requirement)) + R"(\*\*)",
               Patterns::Options());
      for (size_t i = 0; i < f.lines.size() && at < 0; ++i) {
        if (RE2::PartialMatch(Piece(lineText(f.lines[i])), line)) at = static_cast<long>(i);
      }
    }
    if (at < 0) {
      return httpError(404, Sprintf("spec '%s' has no requirement %s", spec, requirement));
    }
    VEXA_TRY(impl::Action a,
             impl::readAction(body, {"tested-by", "reviewed", "add-task"}, true));
    if (a.note.empty()) {
      std::string_view what = a.action == "tested-by" ? "the test that covers the requirement"
                              : a.action == "reviewed" ? "what the review found"
                                                       : "what the task is to do";
      return httpError(400, Sprintf("note is required: %s", std::string(what)));
    }
    if (a.action == "add-task") {
      VEXA_TRY(textFile tasks, readSpecFile(root, spec, folder + "/tasks.md"));
      appendConvergenceTask(tasks, Sprintf("%s per %s (missing)", a.note, requirement));
      return impl::write(tasks);
    }
    const std::string label = a.action == "tested-by" ? "Tested by" : "Reviewed";
    std::string& element = f.lines[static_cast<size_t>(at)];
    std::string t(lineText(element));
    // The same mark, whoever made it and whenever, is kept once.
    if (t.find(" \u2014 " + label + ": " + a.note + " (") != std::string::npos) {
      return std::string();
    }
    t += Sprintf(" \u2014 %s: %s (%s, %s)", label, a.note, a.who, today());
    element = impl::withText(element, t);
    return impl::write(f);
  });
}

Result<std::vector<std::string>> clarifyAnswer(const std::string& root, const std::string& spec,
                                               const std::string& question,
                                               const std::string& answer) {
  VEXA_TRY(std::string text, recordText("text", answer));
  if (text.empty()) return httpError(400, "an answer needs its text");
  return redoWhenChanged<std::vector<std::string>>([&]() -> Result<std::vector<std::string>> {
    VEXA_TRY(std::string folder, specFolder(root, spec));
    VEXA_TRY(textFile f, readSpecFile(root, spec, folder + "/spec.md"));
    // A line break in the question would add lines of its own to spec.md.
    f.addToSection("Clarifications", "- Q: " + records::plain(question) + " \u2192 A: " + text);
    VEXA_TRY(std::string path, spec_write_impl::write(f));
    return std::vector<std::string>{path};
  });
}

Result<std::vector<std::string>> decidePlan(const std::string& root, const std::string& spec,
                                            const std::string& decision,
                                            const std::string& answer, const std::string& owner,
                                            const std::string& by) {
  VEXA_TRY(std::string text, recordText("text", answer));
  VEXA_TRY(std::string who, recordText("owner", owner));
  if (text.empty() || by.find('|') != std::string::npos) {
    return httpError(400, "an answer needs its text, and | is kept out of a table cell");
  }
  // A line break in `by` would break the table row apart.
  const std::string writer = records::plain(by);
  return redoWhenChanged<std::vector<std::string>>([&]() -> Result<std::vector<std::string>> {
    VEXA_TRY(std::string folder, specFolder(root, spec));
    VEXA_TRY(textFile f, readSpecFile(root, spec, folder + "/plan.md"));
    for (std::string& element : f.lines) {
      std::vector<std::string> cells = text::Split(std::string(lineText(element)), "|");
      if (cells.size() < 7 || text::TrimSpace(cells[1]) != decision) continue;
      cells[5] = " decided " + today() + " by " + writer + ": " + text + " ";
      if (!who.empty()) cells[4] = " " + who + " ";
      element = spec_write_impl::withText(element, text::Join(cells, "|"));
      VEXA_TRY(std::string path, spec_write_impl::write(f));
      return std::vector<std::string>{path};
    }
    return httpError(404, Sprintf("the plan of spec '%s' has no decision %s", spec, decision));
  });
}

}  // namespace vexa::companion::specify
