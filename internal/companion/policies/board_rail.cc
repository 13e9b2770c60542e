// The board's rail: one entry for the draft being prepared and one per signed version, newest
// first, each with its row counts and the rows that came and went against the entry before
// it; a signed version also carries what it was signed against. Only reads what the board
// has already read.
#include <set>

#include "internal/companion/policies/internal.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

const std::vector<std::string> boardStages = {"adopt", "describe", "plan", "decide", "sign", "inforce"};

Map statusMap(const stageStatuses& statuses) {
  Map out;
  for (const std::string& s : boardStages) {
    auto it = statuses.find(s);
    out.Set(s, it == statuses.end() ? std::string() : it->second);
  }
  return out;
}

std::pair<int64_t, int64_t> codeAnswers(const Map& survey) {
  const Map answers = mapOr(survey.Get("answers"));
  const Map sources = mapOr(survey.Get("answer_sources"));
  int64_t confirmed = 0, waiting = 0;
  for (const std::string& fact : sources.Keys()) {
    const Value source = sources.Get(fact);
    if (!source.isMap() || govdoc::str(source.asMap().Get("source")) != "code-inventory" || !answers.Has(fact)) {
      continue;
    }
    if (govdoc::str(source.asMap().Get("status")) == "suggested") {
      ++waiting;
    } else {
      ++confirmed;
    }
  }
  return {confirmed, waiting};
}

bool boundToCode(const Map& row) {
  const Value targets = row.Get("targets");
  return targets.isList() && !targets.asList().empty();
}

namespace {

// (added, removed) between two row lists, matched by row id.
std::pair<int64_t, int64_t> cameAndWent(const std::vector<Map>& older, const std::vector<Map>& newer) {
  const comparison c = compareRows(older, newer);
  return {static_cast<int64_t>(c.added.size()), static_cast<int64_t>(c.removed.size())};
}

}  // namespace

versionRec versionRecord(const bundle& version, const pinned* corpus) {
  versionRec out;
  const Map config = mapOr(version.config);
  const std::string corpusVersion = govdoc::str(config.Get("corpus_version"));
  if (const Value b = config.Get("baseline"); b.isMap() && b.asMap().Len() > 0) {
    out.baseline = govdoc::str(b.asMap().Get("id")) + " " + govdoc::str(b.asMap().Get("version"));
  } else if (!corpusVersion.empty()) {
    out.baseline = "corpus " + corpusVersion;
  }
  const Map survey = mapOr(mapOr(version.derivation).Get("survey"));
  // Only a corpus of the very version signed against can say which facts it required.
  if (survey.Len() > 0 && corpus != nullptr && !corpus->version.empty() && corpusVersion == corpus->version) {
    const derivation d = deriveSurvey(survey, *corpus);
    std::set<std::string> facts(d.requiredFacts.begin(), d.requiredFacts.end());
    facts.insert(d.neededFacts.begin(), d.neededFacts.end());
    const int64_t n = static_cast<int64_t>(facts.size());
    out.requiredFacts = govdoc::obj("answered", n - static_cast<int64_t>(d.neededFacts.size()), "of", n);
  }
  const auto [confirmed, waiting] = codeAnswers(survey);
  if (confirmed + waiting > 0) {
    out.codeFacts = govdoc::obj("confirmed", confirmed, "waiting", waiting, "of", confirmed + waiting);
  }
  const std::string digest = govdoc::str(config.Get("inventory_bom_digest"));
  if (!digest.empty()) out.inventoryBom = shortDigest(digest);
  return out;
}

List railOf(const std::string& stage, const stageStatuses& statuses, const std::vector<bundle>& versions,
            const contract* draft, int64_t draftRows, int64_t draftBound, const pinned* corpus) {
  List rail;
  const bundle* newest = versions.empty() ? nullptr : &versions.back();
  if (stage != "inforce") {
    std::pair<int64_t, int64_t> moved{0, 0};
    if (newest != nullptr && newest->verifies() && draft != nullptr) moved = cameAndWent(newest->rows(), draft->rows());
    rail.emplace_back(govdoc::obj("kind", "draft", "version", nullptr, "inForce", false, "signedAt", nullptr, "rows",
                                  draftRows, "bound", draftBound, "added", moved.first, "removed", moved.second,
                                  "statuses", statusMap(statuses)));
  }
  for (size_t i = versions.size(); i-- > 0;) {
    const bundle& v = versions[i];
    int64_t rows = 0, bound = 0;
    std::pair<int64_t, int64_t> moved{0, 0};
    if (v.readable) {
      const std::vector<Map> own = v.rows();
      rows = static_cast<int64_t>(own.size());
      for (const Map& row : own) bound += boundToCode(row) ? 1 : 0;
      if (i > 0 && versions[i - 1].readable) moved = cameAndWent(versions[i - 1].rows(), own);
    }
    const versionRec rec = versionRecord(v, corpus);
    rail.emplace_back(govdoc::obj("kind", "version", "version", v.version, "inForce", i + 1 == versions.size(),
                                  "refused", !v.verifies(), "signedAt", mapOr(v.config).Get("created_at"), "rows", rows,
                                  "bound", bound, "added", moved.first, "removed", moved.second, "baseline",
                                  rec.baseline, "requiredFacts", rec.requiredFacts, "codeFacts", rec.codeFacts,
                                  "inventoryBom", rec.inventoryBom, "codeRead",
                                  !rec.inventoryBom.isNull() || !rec.codeFacts.isNull()));
  }
  return rail;
}

}  // namespace vexa::companion::policies
