// The draft contract: what the project would sign now. Decided rows are projected into the
// form a signed bundle holds (the risk team's matrix of corpus controls, the control owner's
// enterprise rows), with the derivation they rest on and every problem that stops signing.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "internal/base/format.h"
#include "internal/companion/policies/internal.h"
#include "internal/govdoc/json.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

const std::vector<std::string> kContractFields{"row_id",   "name",      "mechanism", "lifecycle",
                                               "provenance", "corpus_ref", "decision", "rationale",
                                               "summary",  "applies_to", "definition"};
const std::vector<std::string> kDraftOnlyFields{"sign_off", "sign_off_history", "updated_at"};

void sortRows(std::vector<Map>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Map& a, const Map& b) { return govdoc::lessUTF16(rowID(a), rowID(b)); });
}

Map enterpriseDefinition(const Map& row) {
  Map out;
  for (const std::string& k : row.Keys()) {
    if (inTable(kContractFields, k) || inTable(kDraftOnlyFields, k) || k == "targets") continue;
    out.Set(k, row.Get(k));
  }
  return out;
}

}  // namespace

std::vector<std::string> sortedIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> out = ids;
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return govdoc::lessUTF16(a, b); });
  return out;
}

Map surveyRecord(const Map& survey) {
  Map out = govdoc::obj("revision", survey.Get("revision"), "answers", survey.Get("answers"), "responses",
                        survey.Get("responses"));
  for (const char* m : {"answer_sources", "bom_lock", "baseline_lock"}) {
    if (!survey.Get(m).isNull()) out.Set(m, survey.Get(m));
  }
  return out;
}

std::vector<std::string> validateControls(const Map& controls) {
  std::vector<std::string> problems;
  const Value rows = controls.Get("rows");
  if (!rows.isList()) return problems;
  std::unordered_set<std::string> seen;
  for (const Value& v : rows.asList()) {
    if (!v.isMap()) continue;
    const Map row = v.asMap();
    if (row.Get("row_id").isNull()) {
      problems.push_back("row missing row_id");
      continue;
    }
    const std::string id = rowID(row);
    if (!seen.insert(id).second) problems.push_back("duplicate row_id: " + id);
    if (row.Get("name").isNull() || govdoc::str(row.Get("name")).empty()) {
      problems.push_back(Sprintf("row %s has no name", id));
    }
    const std::string kind = row.Get("provenance").isMap() ? kindOf(row) : "null";
    if (!inTable(kProvenanceKinds, kind)) problems.push_back(Sprintf("row %s has invalid provenance kind: %s", id, kind));
    const Value mechanism = row.Get("mechanism");
    if (mechanism.isNull() || !knownMechanism(govdoc::jstr(mechanism))) {
      problems.push_back(Sprintf("row %s has unknown mechanism: %s; must be one of %s", id, govdoc::jstr(mechanism),
                                 tableText(kMechanisms)));
    }
  }
  return problems;
}

contract projectDraft(const std::string& systemID, const Map& controls, const Map& survey, const pinned& corpus) {
  contract c;
  c.problems = validateControls(controls);
  c.pinned = !corpus.version.empty();
  c.systemID = systemID;
  std::unordered_map<std::string, Map> index;
  for (const Map& control : corpus.corpus.controls) index.emplace(govdoc::jstr(control.Get("id")), control);

  std::vector<std::string> accepted, waived, undecided, removed, retired;
  for (const Map& row : rowsOf(controls)) {
    const std::string id = rowID(row);
    const std::string kind = kindOf(row);
    const Map signoff = mapOr(row.Get("sign_off"));
    if (kind == "retired") {
      retired.push_back(id);
      continue;
    }
    const std::string decision = govdoc::jstr(signoff.Get("decision"));
    std::string decisionKind;
    if (decision == "reject") {
      removed.push_back(id);
      continue;
    } else if (decision == "approve") {
      accepted.push_back(id);
      decisionKind = "accepted";
    } else if (decision == "waive") {
      waived.push_back(id);
      decisionKind = "waived";
    } else {
      undecided.push_back(id);
      continue;
    }
    const std::string noteText = govdoc::str(signoff.Get("rationale"));
    const Value note = noteText.empty() ? Value() : Value(noteText);
    if (noteText.empty() && decisionKind == "waived") c.problems.push_back(Sprintf("row %s is waived without a note", id));

    const bool matrix = kind == "derived" || kind == "chosen";
    Value definition;
    if (matrix) {
      const std::string ref = govdoc::str(row.Get("corpus_ref"));
      if (ref.empty()) {
        c.problems.push_back(Sprintf("row %s is %s but names no corpus control", id, kind));
      } else if (auto it = index.find(ref); it == index.end()) {
        c.problems.push_back(Sprintf("row %s: corpus control %s is not in the pinned corpus %s", id, ref, corpus.version));
      } else {
        definition = it->second;
      }
    } else {
      definition = enterpriseDefinition(row);
    }

    Map out;
    for (const char* m : {"row_id", "name", "mechanism", "lifecycle", "provenance", "corpus_ref"}) out.Set(m, row.Get(m));
    out.Set("decision", govdoc::obj("kind", decisionKind, "by", signoff.Get("reviewer"), "at", signoff.Get("at"),
                                    "note", note));
    for (const char* m : {"rationale", "summary", "applies_to"}) out.Set(m, row.Get(m));
    out.Set("definition", definition);
    if (!row.Get("targets").isNull()) out.Set("targets", row.Get("targets"));
    std::string canonical;
    if (auto ok = govdoc::appendCanonical(canonical, out); !ok.ok()) {
      c.problems.push_back(Sprintf("row %s cannot be signed: %s", id, ok.error().message()));
    }
    (matrix ? c.matrix : c.enterprise).push_back(out);
  }
  sortRows(c.matrix);
  sortRows(c.enterprise);
  c.decided = static_cast<int64_t>(accepted.size() + waived.size() + removed.size());
  c.undecided = sortedIDs(undecided);
  const Map lock = corpus.lock.IsNull() ? Map() : corpus.lock;
  c.derivation = govdoc::obj(
      "survey", surveyRecord(survey), "corpus_lock", lock.Len() > 0 ? Value(lock) : Value(), "decisions",
      govdoc::obj("accepted", sortedIDs(accepted), "waived", sortedIDs(waived), "left_out",
                  govdoc::obj("undecided", c.undecided, "removed", sortedIDs(removed), "retired", sortedIDs(retired))));
  return c;
}

std::vector<Map> contract::rows() const {
  std::vector<Map> out = matrix;
  out.insert(out.end(), enterprise.begin(), enterprise.end());
  return out;
}

contract::held contract::heldBeforeSigning() const {
  if (!openFacts.empty()) return {"describe", openFacts};
  if (!undecided.empty()) return {decided == 0 ? "plan" : "decide", undecided};
  if (decided == 0) return {"plan", {}};
  return {};
}

}  // namespace vexa::companion::policies
