// Authored controls and the corpus: the facts that become required because an authored row
// implements a corpus control, the coverage of the applicable corpus controls by the project's
// rows, and adopting a framework corpus into a project that has controls but pins none.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "internal/base/format.h"
#include "internal/companion/policies/internal.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

void collectFacts(const Value& node, std::set<std::string>& out) {
  if (node.isList()) {
    for (const Value& child : node.asList()) collectFacts(child, out);
    return;
  }
  if (!node.isMap()) return;
  const Map m = node.asMap();
  if (m.Has("fact")) {
    out.insert(govdoc::jstr(m.Get("fact")));
    return;
  }
  for (const char* k : {"all", "any", "not"}) collectFacts(m.Get(k), out);
}

std::vector<std::string> sortedUnique(const std::vector<std::string>& texts) {
  return sortedFacts(std::set<std::string>(texts.begin(), texts.end()));
}

}  // namespace

std::vector<std::string> factsRead(const Map& control) {
  std::set<std::string> facts;
  if (auto app = applicabilityOf(control)) {
    collectFacts(app->Get("applies_when"), facts);
    collectFacts(app->Get("does_not_apply_when"), facts);
  }
  return sortedFacts(facts);
}

implemented implementedBy(const std::vector<Map>& rows, const pinned& corpus) {
  std::unordered_map<std::string, Map> byID;
  for (const Map& c : corpus.corpus.controls) byID[govdoc::jstr(c.Get("id"))] = c;
  std::set<std::string> facts, missing;
  for (const Map& row : rows) {
    for (const std::string& id : implementsOf(row)) {
      auto it = byID.find(id);
      if (it == byID.end()) {
        missing.insert(id);
        continue;
      }
      for (std::string& f : factsRead(it->second)) facts.insert(std::move(f));
    }
  }
  return {sortedFacts(facts), sortedFacts(missing)};
}

Result<std::vector<Map>> readRows(const governance& g) {
  VEXA_TRY(std::string path, g.resolve({"controls.yaml"}));
  VEXA_TRY(govdoc::YAMLFile file, govdoc::readYAML(path));
  return rowsOf(file.doc);
}

Result<std::vector<std::string>> implementsRequiredFacts(const governance& g, const pinned& corpus) {
  VEXA_TRY(std::vector<Map> rows, readRows(g));
  return implementedBy(rows, corpus).facts;
}

Result<Map> withImplements(Map view, const governance& g, const pinned& corpus) {
  VEXA_TRY(std::vector<Map> rows, readRows(g));
  const implemented imp = implementedBy(rows, corpus);
  const Value own = view.Get("required_facts");
  std::vector<std::string> required;
  for (const Value& v : own.isList() ? own.asList() : own.isNull() ? List{} : List{own}) {
    required.push_back(govdoc::jstr(v));
  }
  required.insert(required.end(), imp.facts.begin(), imp.facts.end());
  view.Set("required_facts", sortedUnique(required));
  view.Set("implements_required_facts", imp.facts);
  view.Set("implements_unknown", imp.missing);
  return view;
}

Map coverage(const std::vector<Map>& rows, const Map& survey, const pinned& corpus) {
  std::unordered_set<std::string> covered;
  for (const Map& row : rows) {
    if (kindOf(row) == "retired") continue;
    if (const Value ref = row.Get("corpus_ref"); !ref.isNull()) {
      if (std::string id = govdoc::jstr(ref); !id.empty()) covered.insert(std::move(id));
    }
    for (std::string& id : implementsOf(row)) covered.insert(std::move(id));
  }
  const Map sources = mapOr(survey.Get("answer_sources"));
  const Map effective = effectiveAnswers(mapOr(survey.Get("answers")), sources);
  const std::set<std::string> partial = partialFacts(sources);

  // Plain byte order of the ids, as the coverage list has always been shown.
  std::vector<Map> controls = corpus.corpus.controls;
  auto idOf = [](const Map& c) { return c.Has("id") ? govdoc::jstr(c.Get("id")) : std::string(); };
  std::stable_sort(controls.begin(), controls.end(), [&](const Map& a, const Map& b) { return idOf(a) < idOf(b); });

  List listed;
  int64_t coveredCount = 0, uncoveredCount = 0;
  for (const Map& c : controls) {
    const result r = evaluateWith(c, effective, partial);
    if (r.outcome == outcome::kFalse) continue;
    const std::string id = idOf(c);
    const bool isCovered = covered.count(id) != 0;
    if (r.outcome == outcome::kTrue) (isCovered ? coveredCount : uncoveredCount)++;
    if (isCovered) continue;
    listed.emplace_back(govdoc::obj("id", id, "title", c.Has("title") ? govdoc::jstr(c.Get("title")) : "", "outcome",
                                    r.outcome == outcome::kTrue ? "applies" : "unknown"));
  }
  return govdoc::obj("controls", listed, "covered", coveredCount, "uncovered", uncoveredCount);
}

Result<Map> adoptCorpus(const API& api, const governance& g, const std::string& projectId,
                        const std::string& version) {
  VEXA_TRY(pinned current, api.corpora().pinnedCorpus(g));
  if (!current.version.empty()) {
    return httpError(409, Sprintf("project '%s' already pins corpus %s", projectId, current.version));
  }
  VEXA_TRY(std::string controlsPath, g.resolve({"controls.yaml"}));
  if (!isRealFile(controlsPath)) {
    return httpError(409, Sprintf("project '%s' has no controls.yaml; start a risk survey instead", projectId));
  }
  VEXA_TRY(std::string dir, frameworkDir(api));
  if (!version.empty()) {
    VEXA_TRY(inventory inv, inventoryOf(dir));
    VEXA_TRY(sourceVersionResult source, sourceVersion(dir, inv));
    if (source.version != version) {
      return httpError(409, Sprintf("the framework corpus is version %s, not %s", source.version, version));
    }
  }
  VEXA_TRY(pinResult pin, api.corpora().pinCorpus(dir, corpusTarget(g)));
  // The corpus copy is on disk: whatever fails now is a failed write, not a refusal.
  auto rest = [&]() -> Result<Map> {
    const Map lock = corpusLockOf(pin);
    VEXA_TRY(std::string surveyPath, g.resolve({"survey.yaml"}));
    if (!existsAt(surveyPath)) VEXA_CHECK(writeYAML(surveyPath, emptySurvey(lock.Clone()), ""));
    VEXA_TRY(std::string lockPath, g.resolve({"corpus.lock"}));
    VEXA_CHECK(writeYAML(lockPath, lock.Clone(), ""));
    return pinAnswer(pin);
  };
  auto out = rest();
  if (!out.ok()) return afterWriting(out.error());
  return out;
}

}  // namespace vexa::companion::policies
