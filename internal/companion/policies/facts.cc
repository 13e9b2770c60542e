// Survey facts and the decisions on controls: a person confirms answers read from code or
// suggested by a baseline; facts the survey still leaves open hold back every control decision.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/policies/internal.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

Result<applied> confirmFacts(const API& api, const governance& g, const pinned& corpus,
                             const std::vector<std::string>& facts, const std::string& user, int64_t expected) {
  auto edit = [&](Map& survey, const std::string& at) -> Result<void> {
    Map sources = mapOr(survey.Get("answer_sources")).Clone();
    const Map answers = mapOr(survey.Get("answers"));
    for (const std::string& fact : facts) {
      const Value record = sources.Get(fact);
      const std::string source = record.isMap() ? govdoc::str(record.asMap().Get("source")) : "";
      if ((source != "code-inventory" && source != "baseline") || !answers.Has(fact)) {
        // Nothing is written for any fact: the change is refused before the documents are.
        return httpError(
            422, Sprintf("%s was not read from code or suggested by the baseline, so there is nothing to confirm", fact));
      }
      Map copy = record.asMap().Clone();
      copy.Set("status", "confirmed");
      copy.Set("complete", true);
      copy.Set("confirmed_by", govdoc::obj("user", user, "at", at));
      sources.Set(fact, copy);
    }
    survey.Set("answer_sources", sources);
    return Ok();
  };
  return changeSurvey(api, g, corpus, expected, edit, nullptr, false);
}

Result<std::vector<std::string>> baselineRequiredFacts(const governance& g, const Map& survey) {
  VEXA_TRY(std::optional<adopted> a, readAdopted(g, survey));
  std::vector<std::string> out;
  if (!a) return out;
  const Value required = a->doc.Get("required_facts");
  if (!required.isList()) return out;
  for (const Value& v : required.asList()) out.push_back(v.isNull() ? "" : govdoc::jstr(v));
  return out;
}

Result<std::vector<std::string>> openFacts(const governance& g, const Map& survey, const pinned& corpus) {
  std::vector<std::string> open = deriveSurvey(survey, corpus).neededFacts;
  const Map effective = effectiveAnswers(mapOr(survey.Get("answers")), mapOr(survey.Get("answer_sources")));
  auto follow = [&](const std::vector<std::string>& facts) {
    for (const std::string& f : facts) {
      if (!effective.Has(f) && std::find(open.begin(), open.end(), f) == open.end()) open.push_back(f);
    }
  };
  VEXA_TRY(std::vector<std::string> baseline, baselineRequiredFacts(g, survey));
  follow(baseline);
  VEXA_TRY(std::vector<std::string> implemented, implementsRequiredFacts(g, corpus));
  follow(implemented);
  return open;
}

Result<void> describeGate(const API& api, const governance& g) {
  VEXA_TRY(pinned corpus, api.corpora().pinnedCorpus(g));
  VEXA_TRY(Map survey, readSurvey(g));
  VEXA_TRY(std::vector<std::string> open, openFacts(g, survey, corpus));
  if (open.empty()) return Ok();
  return httpError(409,
                   Sprintf("the risk profile is missing facts: %s; answer them before deciding controls",
                           text::Join(open, ", ")),
                   govdoc::obj("facts", open));
}

std::string undecidedProblem(const std::vector<std::string>& rows) {
  if (rows.size() == 1) return "1 row is undecided: " + rows.front();
  return Sprintf("%d rows are undecided: %s", rows.size(), text::Join(rows, ", "));
}

}  // namespace vexa::companion::policies
