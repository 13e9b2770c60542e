// The project's own rules in .vexa/experience.yaml, added, changed and removed one at a time by
// editing the file's node tree in place, so that what people wrote by hand (comments, key
// order, other keys and entries) survives. A change is written only when the file stays in
// its bound and the merged standard still takes the rule from the project.
#include <filesystem>
#include <string>

#include "internal/base/format.h"
#include "internal/experience/experience.h"
#include "internal/experience/kit.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/emit.h"

namespace vexa::experience {

namespace {

struct Writing {
  Source company;
  const exitconditions::OrgPolicy* policy = nullptr;
  Source project;
  yaml::Document document;
  yaml::Node rules;
};

std::string ruleKey(const yaml::Node& key) {
  auto k = key.Resolve();
  return k ? k.value() : std::string();
}

// The index of the first entry of the list whose id is `id`, following aliases; -1 for none.
int entryIndex(const yaml::Node& rules, std::string_view id) {
  const auto& entries = rules.content();
  for (size_t i = 0; i < entries.size(); ++i) {
    yaml::Node m = entries[i].Resolve();
    if (!m.IsMapping()) continue;
    for (size_t k = 0; k < m.size(); ++k) {
      if (ruleKey(m.KeyAt(k)) != "id") continue;
      yaml::Node v = m.ValueAt(k).Resolve();
      if (v.IsScalar() && v.value() == id) return static_cast<int>(i);
    }
  }
  return -1;
}

// The project's own entry for an id.
Result<yaml::Node> own(const Writing& w, std::string_view id) {
  for (const auto& r : w.company.rules) {
    if (r.id == id) {
      return Refusal(Reason::kCompanyRule,
                     Sprintf("%s is your company's rule; it cannot be changed or removed in this project", id));
    }
  }
  const int i = entryIndex(w.rules, id);
  if (i < 0) return Refusal(Reason::kNoRule, Sprintf("the project has no rule %s", id));
  return w.rules.content()[static_cast<size_t>(i)].Resolve();
}

std::string nextID(const Writing& w, std::string_view part) {
  for (int n = 1;; ++n) {
    std::string id = Sprintf("PXP-%s-%d", PartCode(part), n);
    if (w.company.ids.count(id) == 0 && w.project.ids.count(id) == 0) return id;
  }
}

// Why the merged standard did not take the rule from the project.
std::string skipped(const Standard& s, const yaml::Node& rules, std::string_view id) {
  const std::string place = Sprintf("rules[%d]", entryIndex(rules, id));
  for (const auto& p : s.problems) {
    if (p.source == kProject && p.at == place) return p.message;
  }
  return "see the standard's problems";
}

Result<void> writeFile(const std::string& folder, std::string_view bytes) {
  auto root = fsutil::ResolveLinks(folder);
  if (!root.ok()) return SourceError(kProject, root.error());
  const std::string vexa = (std::filesystem::path(*root) / ".vexa").string();
  if (auto resolved = fsutil::ResolveLinks(vexa); resolved.ok() && !fsutil::Within(*root, *resolved)) {
    return SourceError(kProject, Error(".vexa leads outside the project's folder"));
  }
  return fsutil::WriteAtomic((std::filesystem::path(*root) / std::string(kProjectFile)).string(), bytes, 0644);
}

using EditStep = std::function<Result<std::string>(Writing&)>;

// Reads the sources, runs the edit on the file's tree, checks and writes the result; the rule
// named by the edit is given back as the merged standard holds it.
Result<std::optional<Rule>> change(const std::string& folder, const Policy& policy, const EditStep& edit) {
  VEXA_TRY(CompanyRead company, readCompany(folder, policy.path));
  VEXA_TRY(ProjectRead project, readProject(folder));
  Writing w;
  w.company = std::move(company.source);
  w.policy = company.policy ? &*company.policy : nullptr;
  w.project = std::move(project.source);
  if (project.document) w.document = std::move(*project.document);
  if (!w.document.root || (w.document.root.Resolve().IsScalar() && w.document.root.Resolve().IsNull())) {
    w.document.root = yaml::Map();
  }
  yaml::Node root = w.document.root.Resolve();
  auto& content = root.mutable_content();
  for (size_t i = 0; i + 1 < content.size(); i += 2) {
    if (ruleKey(content[i]) != "rules") continue;
    const yaml::Node& value = content[i + 1];
    if (value.IsScalar() && value.IsNull()) {
      yaml::Node fresh = yaml::Seq();
      fresh.SetLineComment(value.LineComment());
      content[i + 1] = fresh;
      w.rules = fresh;
    } else if (value.IsSequence()) {
      w.rules = value;
    } else {
      return SourceError(kProject,
                         Errorf("%s: rules is not written as a plain list; change the file by hand", kProjectFile));
    }
    break;
  }
  if (!w.rules) {
    w.rules = yaml::Seq();
    content.push_back(yaml::Node("rules"));
    content.push_back(w.rules);
  }

  VEXA_TRY(std::string id, edit(w));

  VEXA_TRY(std::string out, yaml::EmitDocument(w.document, {.indent = 2, .indent_sequences = true}));
  if (out.size() > kProjectBound) {
    return Refusal(Reason::kLimit, Sprintf("%s would be larger than %d bytes", kProjectFile, kProjectBound));
  }
  std::optional<Rule> found;
  if (!id.empty()) {
    auto section = parseSection(kProject, root);
    if (!section.ok()) return SourceError(kProject, Errorf("%s: %w", kProjectFile, section.error()));
    section->present = true;
    Source idea;
    idea.origin = std::string(kIdea);
    Standard s = assemble(folder, policy.path, policy.url, policy.fetched_at, w.company, w.policy, *section, idea);
    found = s.Find(id);
    if (!found || found->set_by != kProject) {
      return Refusal(Reason::kInvalid,
                     Sprintf("rule %s would be skipped as written: %s", id, skipped(s, w.rules, id)));
    }
  }
  VEXA_CHECK(writeFile(folder, out));
  return found;
}

}  // namespace

Result<Rule> Add(const std::string& folder, const Policy& policy, Input input) {
  VEXA_TRY(auto rule, change(folder, policy, [&](Writing& w) -> Result<std::string> {
    VEXA_CHECK(input.check());
    if (w.rules.size() >= static_cast<size_t>(kMaxProjectRules)) {
      return Refusal(Reason::kLimit, Sprintf("the project has %d rules, the most its standard may hold", w.rules.size()));
    }
    std::string id = nextID(w, input.part);
    // A list written as [] takes its first rule as a block list.
    if (w.rules.size() == 0) w.rules.SetFlow(false);
    yaml::Node entry = yaml::Map();
    entry.Set("id", id);
    entry.Set("part", input.part);
    entry.Set("rule", input.rule);
    if (!input.group.empty()) entry.Set("group", input.group);
    w.rules.Append(entry);
    return id;
  }));
  return *rule;
}

Result<Rule> Edit(const std::string& folder, const Policy& policy, std::string_view id, Input input) {
  VEXA_TRY(auto rule, change(folder, policy, [&](Writing& w) -> Result<std::string> {
    VEXA_TRY(yaml::Node m, own(w, id));
    VEXA_CHECK(input.check());
    setText(m, "part", input.part);
    setText(m, "rule", input.rule);
    if (!input.group.empty()) {
      setText(m, "group", input.group);
    } else {
      m.Remove("group");
    }
    return std::string(id);
  }));
  return *rule;
}

Result<void> Remove(const std::string& folder, const Policy& policy, std::string_view id) {
  VEXA_TRY(auto none, change(folder, policy, [&](Writing& w) -> Result<std::string> {
    VEXA_TRY(yaml::Node m, own(w, id));
    auto& entries = w.rules.mutable_content();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->Same(m) || it->Resolve().Same(m)) {
        entries.erase(it);
        break;
      }
    }
    return std::string();
  }));
  (void)none;
  return Ok();
}

}  // namespace vexa::experience
