// The two read-only documents the governance page opens with: where a project stands (its
// documents, corpus, rows by kind, corpus versions kept, bundles and system) and the rows the
// risk survey selects joined with the text of their corpus controls.
#include <algorithm>
#include <unordered_map>

#include "internal/base/format.h"
#include "internal/companion/policies/internal.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

Result<Map> buildOverview(const API& api, const governance& g, const pinned& corpus) {
  VEXA_TRY(std::string controlsPath, g.resolve({"controls.yaml"}));
  VEXA_TRY(govdoc::YAMLFile controls, govdoc::readYAML(controlsPath));
  VEXA_TRY(std::string surveyPath, g.resolve({"survey.yaml"}));
  VEXA_TRY(govdoc::YAMLFile survey, govdoc::readYAML(surveyPath));
  VEXA_TRY(chainList chain, readBundles(api, g));

  int64_t byKind[5] = {0, 0, 0, 0, 0};
  int64_t live = 0, signedOff = 0;
  for (const Map& row : rowsOf(controls.doc)) {
    const std::string kind = kindOf(row);
    for (size_t i = 0; i < kProvenanceKinds.size(); ++i) byKind[i] += kind == kProvenanceKinds[i];
    if (kind == "retired") continue;
    ++live;
    signedOff += !row.Get("sign_off").isNull();
  }
  VEXA_TRY(std::vector<Map> history, corpusHistory(g, corpus.version));
  List details;
  for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
    details.emplace_back(govdoc::obj("name", it->name(), "signed_at",
                                     it->config.IsNull() ? Value() : it->config.Get("created_at"), "digest",
                                     it->digest));
  }
  const Map lock = corpus.lock.IsNull() ? Map() : corpus.lock;
  const Map manifest = corpus.corpus.manifest.IsNull() ? Map() : corpus.corpus.manifest;
  const Value system = survey.doc.Get("system");
  const Map systemMap = mapOr(system);
  const Value answers = survey.doc.Get("answers");
  return govdoc::obj(
      "project",
      govdoc::obj("root", g.root, "matrix_id", g.id, "system_id", g.id, "controls_revision", revisionOf(controls.doc),
                  "survey_revision", revisionOf(survey.doc), "signed_bundles", chain->size()),
      "corpus",
      govdoc::obj("version", lock.Get("version"), "sha256", lock.Get("sha256"), "reconciled",
                  manifest.Get("reconciled_at"), "regulation_count", corpus.corpus.regulationCount, "control_count",
                  corpus.corpus.controls.size()),
      "local",
      govdoc::obj("derived", byKind[0], "chosen", byKind[1], "inherited", byKind[2], "authored", byKind[3], "retired",
                  byKind[4], "live_total", live, "signed_off", signedOff),
      "corpus_history", rowList(history), "signed_bundles_detail", details, "survey_system",
      govdoc::obj("name", systemMap.Get("name"), "purpose", systemMap.Get("purpose"), "mode", survey.doc.Get("mode"),
                  "answers_count", answers.isMap() ? static_cast<int64_t>(answers.asMap().Len()) : 0));
}

Map buildDerived(const pinned& corpus, const std::vector<Map>& rows, const std::vector<std::string>& needed,
                 const std::vector<std::string>& required) {
  std::unordered_map<std::string, Map> index;
  for (const Map& c : corpus.corpus.controls) index[govdoc::jstr(c.Get("id"))] = c;
  List out;
  for (const Map& row : rows) {
    auto it = index.find(govdoc::jstr(row.Get("corpus_ref")));
    const Map control = it == index.end() ? Map() : it->second;
    auto pick = [&](const char* member, const Value& otherwise) {
      return control.Has(member) ? control.Get(member) : otherwise;
    };
    out.emplace_back(govdoc::obj(
        "id", govdoc::jstr(row.Get("corpus_ref")), "title", pick("title", row.Get("name")), "summary",
        pick("summary", row.Has("rationale") ? row.Get("rationale") : Value("")), "framework", pick("framework", ""),
        "article", control.Get("article"), "mechanism", row.Get("mechanism"), "row_id", row.Get("row_id")));
  }
  std::vector<std::string> allRequired = required;
  for (const std::string& f : corpus.baselineFacts) {
    if (std::find(allRequired.begin(), allRequired.end(), f) == allRequired.end()) allRequired.push_back(f);
  }
  std::stable_sort(allRequired.begin(), allRequired.end(),
                   [](const std::string& a, const std::string& b) { return govdoc::lessUTF16(a, b); });
  const Map lock = corpus.lock.IsNull() ? Map() : corpus.lock;
  return govdoc::obj("corpus_version", lock.Get("version"), "corpus_control_count", corpus.corpus.controls.size(),
                     "rows", out, "needed_facts", needed, "required_facts", allRequired, "baseline_required_facts",
                     corpus.baselineFacts);
}

}  // namespace vexa::companion::policies
