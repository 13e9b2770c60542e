// The code inventory imported into the risk survey: the answers the code gives are filled in,
// a person's own answer is never overwritten (a different code value is reported as a
// conflict), a confirmed answer stays while the code agrees and asks for a new confirmation
// when it does not, and the survey is locked to the inventory it read.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/internal.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

std::string confidenceWord(double c) {
  if (c >= 1) return "high";
  if (c >= 0.7) return "medium";
  return "low";  // also for a confidence that is not a number
}

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

List textList(const std::vector<std::string>& texts) { return List(texts.begin(), texts.end()); }

}  // namespace

Result<typed> typedValue(const bomFact& fact, const std::string& type) {
  std::string chosen = "suggested";
  for (const auto& [value, status] : fact.values) {
    if (status == "observed") chosen = "observed";
  }
  std::vector<std::string> values;  // in byte order: the map's order
  double confidence = 0;
  std::vector<bomLoc> evidenceAt;
  for (const auto& [value, status] : fact.values) {
    if (status != chosen) continue;
    values.push_back(value);
    if (auto c = fact.confidence.find(value); c != fact.confidence.end() && c->second > confidence) {
      confidence = c->second;
    }
    if (auto a = fact.at.find(value); a != fact.at.end()) {
      evidenceAt.insert(evidenceAt.end(), a->second.begin(), a->second.end());
    }
  }
  Value answer;
  if (type == "bool") {
    answer = contains(values, "true");
  } else if (type == "list") {
    answer = Value(values);
  } else if (values.empty()) {
    // Evidence without an observed or suggested value gives nothing to answer with.
    return Errorf("the code gives no observed or suggested value");
  } else if (type == "int") {
    const std::string& first = values.front();
    int64_t n = 0;
    std::string_view digits = first;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        (first.starts_with('+') && digits.starts_with('-'))) {
      return Errorf("the code gives %q, which is not a whole number", first);
    }
    answer = n;
  } else {
    answer = values.front();
  }
  Map source = govdoc::obj("source", "code-inventory", "status", chosen, "complete", type != "list", "confidence",
                           confidenceWord(confidence), "evidence", locations(evidenceAt));
  return typed{answer, source};
}

List locations(std::vector<bomLoc> locs) {
  std::stable_sort(locs.begin(), locs.end(), [](const bomLoc& a, const bomLoc& b) { return a.compare(b) < 0; });
  locs.erase(std::unique(locs.begin(), locs.end()), locs.end());
  List out;
  for (const bomLoc& l : locs) out.push_back(govdoc::obj("file", l.file, "line", l.line));
  return out;
}

bool confirmedSinceUnseen(const Map& source) {
  const Value unseen = source.Get("unseen_since");
  const Value confirmed = mapOr(source.Get("confirmed_by")).Get("at");
  if (!unseen.isString() || !confirmed.isString()) return false;
  auto u = ParseRFC3339Unix(unseen.asString());
  auto c = ParseRFC3339Unix(confirmed.asString());
  if (!u.ok() || !c.ok()) return false;
  return !(*c < *u);
}

void fillFacts(Map& survey, const inventoryBOM& inv, const Map& factTypes, const std::string& at, imported& result) {
  Map answers = mapOr(survey.Get("answers")).Clone();
  Map sources = mapOr(survey.Get("answer_sources")).Clone();
  for (const std::string& fact : factTypes.Keys()) {
    const Value recorded = sources.Get(fact);
    const Map source = recorded.isMap() ? recorded.asMap() : Map::Null();
    const std::string from = source.IsNull() ? "" : govdoc::str(source.Get("source"));
    const std::string status = source.IsNull() ? "" : govdoc::str(source.Get("status"));
    const bool fromCode = from == "code-inventory";
    const bool confirmed = fromCode && status == "confirmed";
    const bool baselineSuggestion = from == "baseline" && status == "suggested";
    const bool own = answers.Has(fact) && !fromCode && !baselineSuggestion;

    auto found = inv.facts.find(fact);
    if (found == inv.facts.end()) {
      if (confirmed) {
        Map copy = source.Clone();
        copy.Set("evidence", List{});
        if (!at.empty() && !copy.Has("unseen_since")) copy.Set("unseen_since", at);
        sources.Set(fact, copy);
        result.kept.push_back(fact);
        if (!confirmedSinceUnseen(copy)) result.reconfirm.push_back(fact);
      } else if (fromCode) {
        answers.Delete(fact);
        sources.Delete(fact);
        result.cleared.push_back(fact);
      }
      continue;
    }
    auto t = typedValue(found->second, govdoc::jstr(factTypes.Get(fact)));
    if (!t.ok()) {
      result.notes.push_back(Sprintf("%s is left as it is: %v", fact, t.error()));
      continue;
    }
    if (own) {
      result.kept.push_back(fact);
      if (!sameAnswer(answers.Get(fact), t->value)) {
        result.conflicts.push_back(govdoc::obj("fact", fact, "answer", answers.Get(fact), "code", t->value));
      }
    } else if (confirmed && sameAnswer(answers.Get(fact), t->value)) {
      Map copy = source.Clone();
      copy.Set("evidence", t->source.Get("evidence"));
      copy.Delete("unseen_since");
      sources.Set(fact, copy);
      result.kept.push_back(fact);
    } else if (confirmed) {
      t->source.Set("status", "suggested");
      answers.Set(fact, t->value);
      sources.Set(fact, t->source);
      result.filled.push_back(fact);
      result.reconfirm.push_back(fact);
    } else {
      answers.Set(fact, t->value);
      sources.Set(fact, t->source);
      result.filled.push_back(fact);
    }
  }
  survey.Set("answers", inFileOrder(survey.Get("answers"), answers));
  survey.Set("answer_sources", sources);
}

std::vector<std::string> toReconfirm(const Map& survey, const inventoryBOM& inv, const Map& factTypes) {
  Map copy = survey.Clone();
  imported r;
  fillFacts(copy, inv, factTypes, "", r);
  std::vector<std::string> out = r.reconfirm;
  for (const Map& c : r.conflicts) {
    const std::string fact = govdoc::jstr(c.Get("fact"));
    if (!contains(out, fact)) out.push_back(fact);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Map bomLock(const inventoryBOM& inv) {
  return govdoc::obj("digest", inv.digest, "index_digest", inv.index, "producer",
                     govdoc::obj("name", inv.producer.name, "version", inv.producer.version));
}

Result<imported> importBOM(const API& api, const governance& g, const pinned& corpus, const Map& factTypes,
                           int64_t base, bool dryRun) {
  VEXA_TRY(std::optional<bom::Result> folder, readDocsBOM(g.root));
  if (!folder) return httpError(409, kNoDocsBOM);
  VEXA_TRY(inventoryBOM inv, readInventoryBOM(*folder));
  imported out;
  out.lock = bomLock(inv);
  auto edit = [&](Map& survey, const std::string& at) -> Result<void> {
    fillFacts(survey, inv, factTypes, at, out);
    survey.Set("bom_lock", out.lock);
    return Ok();
  };
  auto hook = [&](std::vector<Map> rows) {
    out.bound = bindTargets(rows, inv);
    return rows;
  };
  VEXA_TRY(applied a, changeSurvey(api, g, corpus, base, edit, hook, dryRun));
  out.surveyRevision = a.surveyRevision;
  out.controlsRevision = a.controlsRevision;
  out.derived = std::move(a.derived);
  return out;
}

Map importedView(const pinned& corpus, const imported& r, bool dryRun) {
  Map view = buildDerived(corpus, r.derived.rows, r.derived.neededFacts, r.derived.requiredFacts);
  view.Set("survey_revision", r.surveyRevision);
  view.Set("controls_revision", r.controlsRevision);
  view.Set("filled", textList(r.filled));
  view.Set("kept", textList(r.kept));
  view.Set("cleared", textList(r.cleared));
  view.Set("reconfirm", textList(r.reconfirm));
  view.Set("conflicts", List(r.conflicts.begin(), r.conflicts.end()));
  view.Set("notes", textList(r.notes));
  view.Set("bound", textList(r.bound));
  view.Set("bom_lock", r.lock);
  if (dryRun) view.Set("dry_run", true);
  return view;
}

}  // namespace vexa::companion::policies
