#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/unicode.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/state.h"
#include "internal/experience/experience.h"

namespace vexa::experience {

Result<Conditions> readConditions(const std::string& folder, const exitconditions::OrgPolicy* policy) {
  VEXA_TRY(auto state, exitconditions::LoadState(folder));
  std::vector<exitconditions::EC> own = state.developer;
  for (auto ec : state.generated) {
    ec.provenance = "generated";
    own.push_back(std::move(ec));
  }
  Conditions out;
  for (const auto& rc : exitconditions::Resolve(exitconditions::DefaultLibrary(), policy, own)) {
    out.provenance[rc.id] = rc.provenance;
  }
  auto scoped = exitconditions::ResolveScoped(folder, policy, &state);
  exitconditions::ApplyPre(&state, scoped, policy, std::chrono::system_clock::now());
  for (const auto& rc : scoped) {
    if (rc.applicable) out.applied.insert(rc.id);
  }
  return out;
}

std::optional<Check> checkRule(const Conditions* conditions, const Rule& rule) {
  if (rule.checked_by.empty()) return std::nullopt;
  Check c;
  c.condition = rule.checked_by;
  if (conditions == nullptr) {
    c.reason = "unreadable";
    return c;
  }
  auto it = conditions->provenance.find(rule.checked_by);
  if (it == conditions->provenance.end()) {
    c.reason = "missing";
  } else if (rule.set_by == kCompany && (it->second == "developer" || it->second == "generated")) {
    c.reason = "project-condition";
  } else if (conditions->applied.count(rule.checked_by) != 0) {
    c.applies = true;
  } else {
    c.reason = "not-applied";
  }
  return c;
}

Standard merge(Source& company, Source& project, Source& idea, const Conditions* conditions) {
  Standard s;
  for (const auto& p : kParts) s.parts.push_back(PartRules{std::string(p.part), std::string(p.name), {}});

  std::vector<Rule> projectRules;
  for (const auto& r : project.rules) {
    if (company.ids.count(r.id) != 0) {
      project.problem(Sprintf("rules[%d]", r.index), r.line,
                      Sprintf("rule %s is skipped: the company has a rule with its id, and a project rule cannot "
                              "change or replace one",
                              r.id));
      continue;
    }
    projectRules.push_back(r);
  }
  s.company.rules = static_cast<int>(company.rules.size());
  s.project.rules = static_cast<int>(projectRules.size());

  std::vector<Rule> ideaRules;
  for (const auto& r : idea.rules) {
    if (company.ids.count(r.id) != 0 || project.ids.count(r.id) != 0) {
      idea.problem(Sprintf("rules[%d]", r.index), r.line,
                   Sprintf("rule %s is skipped: the company or the project has a rule with its id, and an idea's "
                           "rule cannot change or replace one",
                           r.id));
      continue;
    }
    ideaRules.push_back(r);
  }
  if (idea.present) s.idea = IdeaSource{static_cast<int>(ideaRules.size())};

  std::vector<Rule> all = std::move(ideaRules);
  all.insert(all.end(), projectRules.begin(), projectRules.end());
  all.insert(all.end(), company.rules.begin(), company.rules.end());
  for (auto& r : all) {
    r.check = checkRule(conditions, r);
    ++s.checked.total;
    if (r.check) {
      if (r.check->applies) {
        ++s.checked.checked;
      } else {
        ++s.checked.unresolved;
      }
    }
    if (!r.group.empty() && std::find(s.groups.begin(), s.groups.end(), r.group) == s.groups.end()) {
      s.groups.push_back(r.group);
    }
    for (auto& p : s.parts) {
      if (p.part == r.part) {
        p.rules.push_back(std::move(r));
        break;
      }
    }
  }
  s.checked.read_only = s.checked.total - s.checked.checked;

  if (company.colours) {
    s.tokens.colours = company.colours;
    if (project.colours) {
      project.problem("tokens.colours", project.colours->line,
                      "the company sets the brand colours; a project cannot change or add to them, and these are "
                      "not read");
    }
  } else {
    s.tokens.colours = project.colours;
  }
  if (company.typ) {
    s.tokens.type = company.typ;
    if (project.typ) {
      project.problem("tokens.type", project.typ->line,
                      "the company sets the type; a project cannot change or add to it, and this is not read");
    }
  } else {
    s.tokens.type = project.typ;
  }
  if (company.shapes) {
    s.tokens.shape = company.shapes;
    if (project.shapes) {
      project.problem("tokens.shape", project.shapes->line,
                      "the company sets the shape rules; a project cannot change or add to them, and these are "
                      "not read");
    }
  } else {
    s.tokens.shape = project.shapes;
  }

  s.screens = company.screens;
  for (const auto& sc : project.screens) {
    bool taken = false;
    for (const auto& c : company.screens) taken = taken || text::EqualFold(c.name, sc.name);
    if (taken) {
      project.problem(Sprintf("screens[%d]", sc.index), sc.line,
                      Sprintf("screen %q is skipped: the company has a screen with its name", sc.name));
      continue;
    }
    s.screens.push_back(sc);
  }

  for (Source* src : {&company, &project, &idea}) {
    s.problems.insert(s.problems.end(), src->problems.begin(), src->problems.end());
    if (src->dropped > 0) {
      s.problems.push_back(Problem{src->origin, "problems", 0,
                                   Sprintf("%d more %s not listed", src->dropped,
                                           src->dropped == 1 ? "problem is" : "problems are")});
    }
  }
  return s;
}

}  // namespace vexa::experience
