// The risk survey: governance/survey.yaml read for display and derivation, and changed under
// its revision together with governance/controls.yaml, whose rows follow the survey's answers.
// Both documents are rendered over their own texts, keeping the officers' comments, before
// either is written.
#include <cmath>

#include "internal/base/format.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

List textList(const std::vector<std::string>& texts) { return List(texts.begin(), texts.end()); }

}  // namespace

Map mapOr(const Value& v) { return v.isMap() ? v.asMap() : Map(); }

std::vector<Map> rowsOf(const Map& doc) {
  std::vector<Map> rows;
  Value list = doc.Get("rows");
  if (!list.isList()) return rows;
  for (const Value& v : list.asList()) {
    if (v.isMap()) rows.push_back(v.asMap());
  }
  return rows;
}

List rowList(const std::vector<Map>& rows) {
  List out;
  out.reserve(rows.size());
  for (const Map& r : rows) out.emplace_back(r);
  return out;
}

int64_t revisionOf(const Map& doc) {
  Value v = doc.Get("revision");
  if (v.isInt()) return v.asInt64();
  if (v.isDouble()) {
    const double d = std::trunc(v.asDouble());
    // Only a double within the integers' range can be converted.
    if (std::isfinite(d) && std::fabs(d) < 9223372036854775808.0) return static_cast<int64_t>(d);
  }
  return 0;
}

Map effectiveAnswers(const Map& answers, const Map& sources) {
  Map out = answers.Clone();
  for (const std::string& fact : answers.Keys()) {
    Value record = sources.Get(fact);
    if (record.isMap() && govdoc::str(record.asMap().Get("status")) == "suggested") out.Delete(fact);
  }
  return out;
}

std::set<std::string> partialFacts(const Map& sources) {
  std::set<std::string> out;
  for (const std::string& fact : sources.Keys()) {
    Value record = sources.Get(fact);
    if (!record.isMap()) continue;
    Value complete = record.asMap().Get("complete");
    if (complete.isBool() && !complete.asBool()) out.insert(fact);
  }
  return out;
}

bool sameAnswer(const Value& a, const Value& b) {
  std::string x, y;
  return govdoc::appendCanonical(x, a).ok() && govdoc::appendCanonical(y, b).ok() && x == y;
}

Map sourcesAfter(const Map& answers, const Map& sources, const Map& next) {
  Map out;
  for (const std::string& fact : sources.Keys()) {
    if (!next.Has(fact)) continue;
    if (sameAnswer(answers.Get(fact), next.Get(fact))) {
      out.Set(fact, sources.Get(fact));
    } else {
      out.Set(fact, govdoc::obj("source", "questionnaire"));
    }
  }
  return out;
}

Map inFileOrder(const Value& old, const Map& next) {
  Map out;
  if (old.isMap()) {
    for (const std::string& k : old.asMap().Keys()) {
      if (next.Has(k)) out.Set(k, next.Get(k));
    }
  }
  for (const std::string& k : next.Keys()) {
    if (!out.Has(k)) out.Set(k, next.Get(k));
  }
  return out;
}

Map emptySurvey(const Map& corpusLock) {
  return govdoc::obj("schema_version", 1, "revision", 0, "corpus_lock", corpusLock, "answers", Map(),
                     "responses", Map());
}

Map toMap(const rowDiff& diff) {
  return govdoc::obj("added", rowList(diff.added), "removed", rowList(diff.removed), "unchanged",
                     rowList(diff.unchanged), "other_row_count", diff.otherRowCount, "needed_facts",
                     textList(diff.neededFacts));
}

Result<Map> readSurvey(const governance& g) {
  VEXA_TRY(std::string path, g.resolve({"survey.yaml"}));
  VEXA_TRY(govdoc::YAMLFile file, govdoc::readYAML(path));
  Map survey = file.doc.Clone();
  for (const char* member : {"answers", "responses"}) {
    if (!survey.Get(member).isMap()) survey.Set(member, Map());
  }
  survey.Set("revision", revisionOf(survey));
  survey.Delete("locked");
  return survey;
}

derivation deriveSurvey(const Map& survey, const pinned& corpus) {
  const Map answers = mapOr(survey.Get("answers"));
  const Map sources = mapOr(survey.Get("answer_sources"));
  return derive(effectiveAnswers(answers, sources), partialFacts(sources), corpus.corpus.controls, corpus.version);
}

Result<applied> changeSurvey(const API& api, const governance& g, const pinned& corpus, int64_t expected,
                             const surveyEdit& edit, const rowsHook& hook, bool dryRun) {
  VEXA_TRY(std::string surveyPath, g.resolve({"survey.yaml"}));
  VEXA_TRY(std::string controlsPath, g.resolve({"controls.yaml"}));
  VEXA_TRY(govdoc::YAMLFile survey, govdoc::readYAML(surveyPath));
  const int64_t current = revisionOf(survey.doc);
  VEXA_CHECK(expectRevision("survey.yaml", current, expected));
  const std::string at = api.nowISO();
  VEXA_CHECK(edit(survey.doc, at));
  survey.doc.Set("revision", current + 1);
  survey.doc.Set("updated_at", at);
  applied out;
  out.surveyRevision = current + 1;
  out.derived = deriveSurvey(survey.doc, corpus);

  VEXA_TRY(govdoc::YAMLFile controls, govdoc::readYAML(controlsPath));
  const std::vector<Map> rows = rowsOf(controls.doc);
  std::vector<Map> next = reconcile(rows, at, diffRows(rows, out.derived));
  if (hook) next = hook(std::move(next));
  bindAsRead(g, survey.doc, next);
  out.controlsRevision = revisionOf(controls.doc) + 1;
  controls.doc.Set("rows", rowList(next));
  controls.doc.Set("revision", out.controlsRevision);
  controls.doc.Set("updated_at", at);
  if (dryRun) return out;

  // Both documents render before either is written: a change that cannot be written whole is
  // not begun. The survey goes first, so that a failed second write leaves a survey the next
  // change reconciles the controls document with.
  VEXA_TRY(std::string surveyText, govdoc::renderYAML(survey.doc, survey.text));
  VEXA_TRY(std::string controlsText, govdoc::renderYAML(controls.doc, controls.text));
  VEXA_CHECK(fsutil::MkdirAll(g.dir, 0755));
  VEXA_CHECK(fsutil::WriteAtomic(surveyPath, surveyText, 0644));
  VEXA_CHECK(fsutil::WriteAtomic(controlsPath, controlsText, 0644));
  return out;
}

Result<applied> applyAnswers(const API& api, const governance& g, const pinned& corpus, const Map& answers,
                             const std::optional<Map>& responses, int64_t expected) {
  auto edit = [&](Map& survey, const std::string&) -> Result<void> {
    const Map current = mapOr(survey.Get("answers"));
    const Map sources = mapOr(survey.Get("answer_sources"));
    const Map nextSources = sourcesAfter(current, sources, answers);
    if (survey.Has("answer_sources")) survey.Set("answer_sources", nextSources);
    survey.Set("answers", inFileOrder(survey.Get("answers"), answers));
    if (responses) survey.Set("responses", inFileOrder(survey.Get("responses"), *responses));
    return Ok();
  };
  return changeSurvey(api, g, corpus, expected, edit, nullptr, false);
}

Result<rowDiff> previewDiff(const governance& g, const pinned& corpus, const Map& proposed) {
  VEXA_TRY(std::string controlsPath, g.resolve({"controls.yaml"}));
  VEXA_TRY(govdoc::YAMLFile controls, govdoc::readYAML(controlsPath));
  VEXA_TRY(Map survey, readSurvey(g));
  const Map sources = sourcesAfter(survey.Get("answers").asMap(), mapOr(survey.Get("answer_sources")), proposed);
  const derivation d = derive(effectiveAnswers(proposed, sources), partialFacts(sources), corpus.corpus.controls,
                              corpus.version);
  return diffRows(rowsOf(controls.doc), d);
}

}  // namespace vexa::companion::policies
