// The built-in catalogue, selection by study level and changes, gating by effect, and groups.
#include "internal/discovery/model/probe.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace vexa::discovery::model {
namespace probe_impl {

struct BuiltinRow {
  const char* name;
  const char* group;
  const char* effects;
  std::vector<std::string> needs;
  std::vector<std::string> needs_one_of;
  std::vector<std::string> default_at;
  const char* answers;
};

constexpr const char* kInterface = "Interface and reachability";
constexpr const char* kBehaviour = "Behaviour";
constexpr const char* kComparison = "Comparison";
constexpr const char* kConfidence = "Confidence";
constexpr const char* kAppearance = "Interface appearance and performance";

const std::vector<BuiltinRow>& Rows() {
  static const std::vector<BuiltinRow> rows = {
      {"surface", kInterface, "passive", {"source"}, {}, {"read", "run", "diff"},
       "the routes, configuration keys, scheduled jobs, and tables the system exposes"},
      {"reachability", kInterface, "passive", {"source", "toolchain"}, {}, {"run", "diff"},
       "which statements execute when the system is driven the way it drives itself"},
      {"size", kInterface, "passive", {"source"}, {}, {"read", "run", "diff"},
       "the lines of code, comment and blank in each language and in each named slice"},
      {"coverage", kInterface, "passive", {"source"}, {}, {},
       "which of the original's own tests touch each interface element"},
      {"schema", kInterface, "passive", {}, {"source", "database"}, {"read", "run", "diff"},
       "the tables, columns, keys, indexes, references and stored objects the system keeps its "
       "data in"},
      {"dependencies", kInterface, "passive", {"source"}, {}, {"read", "run", "diff"},
       "the libraries, services, queues and databases the system calls, and the configuration it "
       "reads"},
      {"sequence", kBehaviour, "change", {"execute", "http"}, {}, {"run", "diff"},
       "behaviour across a sequence of calls rather than one call"},
      {"ordering", kBehaviour, "change", {"execute", "http"}, {}, {"run", "diff"},
       "behaviour when events arrive out of order"},
      {"clock", kBehaviour, "change", {"execute", "http"}, {}, {},
       "behaviour that changes with time alone: expiry, scheduling, caching"},
      {"concurrency", kBehaviour, "change", {"execute", "http"}, {}, {},
       "behaviour under two conflicting writes at once"},
      {"distribution", kBehaviour, "change", {"execute", "http"}, {}, {"run", "diff"},
       "behaviour across the range of an input rather than one value"},
      {"adverse", kBehaviour, "change", {"execute", "deps"}, {}, {},
       "behaviour when a dependency is withdrawn"},
      {"answers", kComparison, "read", {"execute", "http", "rebuild"}, {}, {"run", "diff"},
       "what both systems return for the same question"},
      {"stream-cut", kComparison, "read", {"execute", "http", "rebuild"}, {}, {"diff"},
       "divergence between the two systems through a live proxy"},
      {"mutation", kConfidence, "read", {"http"}, {}, {"run", "diff"},
       "whether the checker fails when the answer is wrong"},
      {"determinism", kConfidence, "read", {"execute", "http"}, {}, {},
       "whether the same input twice produces the same answer"},
      {"appearance", kAppearance, "read", {"execute", "browser"}, {}, {"run", "diff"},
       "the rendered surface, captured and compared"},
      {"timing", kAppearance, "read", {"execute", "http"}, {}, {"run", "diff"},
       "a measured figure, with the harness's own noise floor beside it"},
      {"traffic", kBehaviour, "passive", {}, {"declared", "traffic"}, {"run", "diff"},
       "the requests and responses a running system serves, recorded with secrets removed"},
  };
  return rows;
}

// The rules of the built-in probes, keyed by name; empty cells are unset fields.
const std::map<std::string, Rule, std::less<>>& BuiltinAnswers() {
  struct Row {
    const char* name;
    const char* counter;
    int64_t answered_at;
    std::optional<int64_t> partly_at;
    const char* downgrade_when;
    const char* failed;
    std::vector<int64_t> expect;
  };
  static const std::map<std::string, Rule, std::less<>> rules = [] {
    const Row rows[] = {
        {"surface", "elements", 1, {}, "gaps", "", {}},
        {"reachability", "statements", 1, {}, "gaps", "", {}},
        {"size", "languages", 1, {}, "", "", {}},
        {"coverage", "testFiles", 1, {}, "", "", {}},
        {"schema", "items", 1, {}, "gaps", "", {}},
        {"dependencies", "items", 1, {}, "gaps", "", {}},
        {"sequence", "checked", 1, {}, "", "", {}},
        {"ordering", "checked", 1, {}, "", "", {}},
        {"clock", "checked", 1, {}, "uncontrolled", "", {}},
        {"concurrency", "checked", 1, {}, "", "failed", {}},
        {"distribution", "tried", 6, 1, "", "", {400, 404, 422}},
        {"adverse", "withdrawn", 1, {}, "notRestored", "", {401, 403, 404}},
        {"answers", "compared", 1, {}, "", "", {}},
        {"stream-cut", "compared", 1, {}, "", "", {}},
        {"mutation", "mutants", 1, {}, "", "", {}},
        {"determinism", "checked", 1, {}, "", "unreachable", {}},
        {"appearance", "rendered", 1, {}, "consoleErrors", "", {}},
        {"timing", "aboveFloor", 1, {}, "", "", {}},
        {"traffic", "requests", 1, {}, "", "unmatched", {}},
    };
    std::map<std::string, Rule, std::less<>> m;
    for (const Row& row : rows) {
      Rule r;
      r.counter = row.counter;
      r.answered_at = row.answered_at;
      r.partly_at = row.partly_at;
      r.downgrade_when = row.downgrade_when;
      r.failed = row.failed;
      r.expect = row.expect;
      m[row.name] = std::move(r);
    }
    return m;
  }();
  return rules;
}

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace probe_impl

const std::vector<std::string>& AllCapabilities() {
  static const std::vector<std::string> all = {
      "source", "execute", "http",     "clock",    "deps",     "toolchain",
      "browser", "rebuild", "database", "traffic", "declared", "copy"};
  return all;
}

const std::vector<std::string>& groupOrder() {
  static const std::vector<std::string> order = {probe_impl::kInterface, probe_impl::kBehaviour,
                                                  probe_impl::kComparison, probe_impl::kConfidence,
                                                  probe_impl::kAppearance};
  return order;
}

std::optional<Rule> builtinAnswer(std::string_view name) {
  const auto& rules = probe_impl::BuiltinAnswers();
  auto it = rules.find(name);
  if (it == rules.end()) return std::nullopt;
  return it->second;
}

bool Probe::DefaultFor(std::string_view level) const {
  return probe_impl::Contains(default_at, level);
}

std::vector<Capability> Probe::Missing(const Capabilities& offered) const {
  std::vector<Capability> missing;
  for (const auto& c : needs) {
    if (!offered.contains(c)) missing.push_back(c);
  }
  if (!needs_one_of.empty()) {
    bool any = std::any_of(needs_one_of.begin(), needs_one_of.end(),
                           [&](const Capability& c) { return offered.contains(c); });
    if (!any) missing.insert(missing.end(), needs_one_of.begin(), needs_one_of.end());
  }
  return missing;
}

std::optional<Capability> Probe::EffectNeed() const {
  if (effects == kEffectPassive) return std::nullopt;
  return Capability(kCapCopy);
}

std::vector<Probe> Catalogue(const std::vector<Probe>& declared) {
  std::vector<Probe> out;
  out.reserve(probe_impl::Rows().size() + declared.size());
  for (const auto& row : probe_impl::Rows()) {
    Probe p;
    p.name = row.name;
    p.group = row.group;
    p.answers = row.answers;
    p.needs = row.needs;
    p.needs_one_of = row.needs_one_of;
    p.effects = row.effects;
    p.default_at = row.default_at;
    p.source = kSourceBuiltIn;
    p.answer = builtinAnswer(row.name);
    out.push_back(std::move(p));
  }
  const size_t builtins = out.size();
  for (const Probe& d : declared) {
    Probe p = d;
    if (p.source.empty()) p.source = kSourceProject;
    // The place of a built-in entry is found by the built-in name, so several declared
    // probes of one built-in name each replace the same entry and the last one stays.
    size_t at = builtins;
    for (size_t i = 0; i < builtins; ++i) {
      if (p.name == probe_impl::Rows()[i].name) at = i;
    }
    if (at < builtins) {
      out[at] = std::move(p);
    } else {
      out.push_back(std::move(p));
    }
  }
  return out;
}

bool BuiltIn(std::string_view name) {
  std::string n = text::ToLowerUnicode(text::TrimSpace(name));
  for (const auto& row : probe_impl::Rows()) {
    if (n == row.name) return true;
  }
  return false;
}

Result<Selection> Resolve(std::string_view level, std::string_view changes,
                          const Capabilities& offered, const std::vector<Probe>& declared) {
  std::vector<Probe> catalogue = Catalogue(declared);
  std::set<std::string, std::less<>> added, dropped;
  for (const std::string& piece : text::Split(changes, ",")) {
    std::string_view p = text::TrimSpace(piece);
    if (p.empty()) continue;
    bool drop = p.front() == '-';
    size_t i = 0;
    while (i < p.size() && (p[i] == '+' || p[i] == '-')) ++i;
    std::string name(p.substr(i));
    bool known = std::any_of(catalogue.begin(), catalogue.end(),
                             [&](const Probe& probe) { return probe.name == name; });
    if (!known) return Errorf("no probe named %q", name);
    (drop ? dropped : added).insert(name);
  }
  Selection sel;
  sel.level = std::string(level);
  for (const Probe& p : catalogue) {
    bool wanted = p.DefaultFor(level) || added.contains(p.name);
    if (!wanted || dropped.contains(p.name)) continue;
    std::vector<Capability> missing = p.Missing(offered);
    if (!missing.empty()) {
      sel.unavailable[p.name] = std::move(missing);
    } else {
      sel.selected.push_back(p.name);
    }
  }
  std::sort(sel.selected.begin(), sel.selected.end());
  return sel;
}

Selection Selection::GateEffects(const Capabilities& offered,
                                 const std::vector<Probe>& declared) const {
  std::vector<Probe> catalogue = Catalogue(declared);
  Selection out;
  out.level = level;
  out.unavailable = unavailable;
  for (const std::string& name : selected) {
    auto it = std::find_if(catalogue.begin(), catalogue.end(),
                           [&](const Probe& p) { return p.name == name; });
    if (it != catalogue.end()) {
      std::optional<Capability> need = it->EffectNeed();
      if (need && !offered.contains(*need)) {
        out.unavailable[name] = {*need};
        continue;
      }
    }
    out.selected.push_back(name);
  }
  return out;
}

std::vector<Group> Groups(const std::vector<Probe>& declared) {
  std::map<std::string, std::vector<Probe>> by_group;
  for (Probe& p : Catalogue(declared)) {
    std::string g = p.group.empty() ? std::string(kOtherGroup) : p.group;
    by_group[g].push_back(std::move(p));
  }
  std::vector<std::string> order = groupOrder();
  for (const auto& [name, probes] : by_group) {
    if (!probe_impl::Contains(order, name) && name != kOtherGroup) order.push_back(name);
  }
  order.push_back(std::string(kOtherGroup));
  std::vector<Group> out;
  for (const std::string& name : order) {
    auto it = by_group.find(name);
    if (it == by_group.end() || it->second.empty()) continue;
    out.push_back(Group{name, std::move(it->second)});
  }
  return out;
}

}  // namespace vexa::discovery::model
