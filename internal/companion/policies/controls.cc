// The controls document (governance/controls.yaml) and the officers' edits of it: custom
// controls, corpus controls chosen by hand, retiring rows and recording sign-off decisions.
// Every edit goes through changeControls, which checks the revision the officer saw, stamps
// one time and rewrites the document over its own text, so comments survive.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/policies/internal.h"
#include "internal/govdoc/digest.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

const std::vector<std::string> kMechanisms{"gate", "sanitizer", "guardrail", "eval", "human"};
const std::vector<std::string> kProvenanceKinds{"derived", "chosen", "inherited", "authored", "retired"};

namespace {

const std::vector<std::string> kLoci{"fully-vexa", "partially-vexa", "human-only"};
const std::vector<std::string> kEvidenceTypes{"external-artifact", "aud-event",   "td-document",
                                              "l1-field",          "extension",   "parameter-pack"};
const std::vector<std::string> kHumanFlavors{"human-domain-decision", "human-system-authorization",
                                             "human-monitoring", "human-feedback", "human-halt"};
const std::vector<std::string> kSubjectKinds{"action", "behaviour", "change", "system", "output"};
const std::vector<std::string> kHumanModes{"HITL", "HOTL", "HALT"};
const std::vector<std::string> kDetectors{"tool-policy", "guardrail",      "eval", "monitor",
                                          "workflow",    "change-request", "person"};
const std::vector<std::string> kReviewModes{"SINGLE", "TWO_PERSON", "N_OF_M", "CONSENSUS"};
const std::vector<std::string> kTimeoutBehaviours{"RAISE_TIMEOUT", "RESUME_WITH_DEFAULT", "ESCALATE", "ABANDON"};
const std::vector<std::string> kStrengths{"prevent", "warn", "record"};
const std::vector<std::string> kHaltScopes{"system", "service", "capability"};
const std::vector<std::string> kTargetedScopes{"service", "capability"};
const std::vector<std::string> kAffectedCalls{"all-runtime-operations", "tool-calls-only", "llm-calls-only",
                                              "write-operations-only"};
const std::vector<std::string> kDecisions{"approve", "waive", "reject"};

// Officers' own edits are recorded under this name; sign-offs and choices name the local user.
constexpr const char* kWorkbenchUser = "workbench-user";

std::string retireReason(const std::string& kind) {
  if (kind == "authored") return "retired by officer";
  if (kind == "chosen") return "taken out of the draft";
  return "";
}

// A Map with exactly the named members of `given` (null where it lacks one).
Map rebuilt(const Value& given, std::initializer_list<const char*> members) {
  const Map from = mapOr(given);
  Map out;
  for (const char* m : members) out.Set(m, from.Get(m));
  return out;
}

Value member(const Map& m, std::initializer_list<const char*> path) {
  Value v = m;
  for (const char* name : path) {
    if (!v.isMap()) return Value();
    v = v.asMap().Get(name);
  }
  return v;
}

// A custom row's id: the name and the time; when that id is already in the document (the same
// name added twice in one second), the name, the time and "2", "3"... until one is free, so
// every row stays reachable for retiring and sign-off.
std::string customRowID(const std::vector<Map>& rows, const std::string& name, const std::string& now) {
  auto taken = [&](const std::string& id) {
    return std::any_of(rows.begin(), rows.end(), [&](const Map& r) { return govdoc::jstr(r.Get("row_id")) == id; });
  };
  std::string id = "custom-" + govdoc::Sha256Short({name, now}).substr(0, 12);
  for (int n = 2; taken(id); ++n) {
    id = "custom-" + govdoc::Sha256Short({name, now, std::to_string(n)}).substr(0, 12);
  }
  return id;
}

}  // namespace

bool inTable(const std::vector<std::string>& table, const std::string& v) {
  return std::find(table.begin(), table.end(), v) != table.end();
}

std::string tableText(const std::vector<std::string>& table) { return "[" + text::Join(table, ", ") + "]"; }

bool knownMechanism(const std::string& text) { return inTable(kMechanisms, text) || inTable(kHumanModes, text::ToUpper(text)); }

std::string LocalUser() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_name != nullptr) {
    std::string name = found->pw_name;
    if (const size_t slash = name.rfind('\\'); slash != std::string::npos) name.erase(0, slash + 1);
    if (!name.empty()) return name;
  }
  for (const char* var : {"USER", "USERNAME"}) {
    if (const char* v = std::getenv(var); v != nullptr && *v != '\0') return v;
  }
  return "";
}

Result<Map> changeControls(const API& api, const governance& g, int64_t baseRevision, const controlsChange& change) {
  VEXA_TRY(std::string path, g.resolve({"controls.yaml"}));
  VEXA_TRY(govdoc::YAMLFile file, govdoc::readYAML(path));
  const int64_t current = revisionOf(file.doc);
  VEXA_CHECK(expectRevision("controls.yaml", current, baseRevision));
  const std::string now = api.nowISO();
  std::vector<Map> rows = rowsOf(file.doc);
  VEXA_TRY(Map result, change(rows, now));
  file.doc.Set("rows", rowList(rows));
  file.doc.Set("revision", current + 1);
  file.doc.Set("updated_at", now);
  VEXA_CHECK(writeYAML(path, file.doc, file.text));
  result.Set("controls_revision", current + 1);
  return result;
}

Result<size_t> findRow(const std::vector<Map>& rows, const std::string& rowId) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (govdoc::jstr(rows[i].Get("row_id")) == rowId) return i;
  }
  return httpError(404, Sprintf("row %s not found", rowId));
}

Result<void> validateCustom(const Map& req) {
  auto refuse = [](std::string msg) { return httpError(400, std::move(msg)); };
  if (govdoc::str(req.Get("name")).empty()) return refuse("name is required");
  if (govdoc::str(req.Get("summary")).empty()) return refuse("summary is required");
  const Value roles = req.Get("applies_to");
  if (!roles.isList() || roles.asList().empty()) return refuse("applies_to must include at least one role");
  if (!inTable(kLoci, govdoc::str(req.Get("enforcement_locus")))) {
    return refuse(Sprintf("enforcement_locus must be one of %s", tableText(kLoci)));
  }
  const std::string mechanism = govdoc::str(req.Get("mechanism"));
  if (!inTable(kMechanisms, mechanism)) return refuse(Sprintf("mechanism must be one of %s", tableText(kMechanisms)));
  const std::string flavor = govdoc::str(req.Get("flavor"));
  if (mechanism == "human" && !inTable(kHumanFlavors, flavor)) {
    return refuse(Sprintf("flavor must be one of %s", tableText(kHumanFlavors)));
  }
  const Map evidence = mapOr(req.Get("evidence"));
  if (!inTable(kEvidenceTypes, govdoc::str(evidence.Get("type")))) {
    return refuse(Sprintf("evidence.type must be one of %s", tableText(kEvidenceTypes)));
  }
  if (govdoc::str(evidence.Get("name")).empty()) return refuse("evidence.name is required");
  if (mechanism == "human") {
    return validateHuman(flavor, mapOr(req.Get("human_config")), mapOr(req.Get("mechanism_config")));
  }
  return Ok();
}

Result<void> validateHuman(const std::string& flavor, const Map& human, const Map& mechanism) {
  struct choice {
    const char* name;
    Value value;
    const std::vector<std::string>* allowed;
  };
  const bool halt = flavor == "human-halt";
  std::vector<choice> choices{
      {"human_config.subject_kind", human.Get("subject_kind"), &kSubjectKinds},
      {"human_config.mode", human.Get("mode"), &kHumanModes},
      {"human_config.trigger.detector", member(human, {"trigger", "detector"}), &kDetectors},
      {"human_config.routing.review_mode", member(human, {"routing", "review_mode"}), &kReviewModes},
      {"human_config.timeout_behaviour", human.Get("timeout_behaviour"), &kTimeoutBehaviours},
      {"human_config.strength.pre-production", member(human, {"strength", "pre-production"}), &kStrengths},
      {"human_config.strength.production", member(human, {"strength", "production"}), &kStrengths},
  };
  if (halt) {
    choices.push_back({"halt_config.scope", mechanism.Get("scope"), &kHaltScopes});
    choices.push_back({"halt_config.affected_calls", mechanism.Get("affected_calls"), &kAffectedCalls});
  }
  for (const choice& c : choices) {
    if (c.value.isNull()) continue;
    if (!inTable(*c.allowed, govdoc::str(c.value))) {
      return httpError(400, Sprintf("%s must be one of %s", c.name, tableText(*c.allowed)));
    }
  }
  if (halt && inTable(kTargetedScopes, govdoc::str(mechanism.Get("scope"))) && govdoc::str(mechanism.Get("target")).empty()) {
    return httpError(400, "halt_config.target is required when halt_config.scope is service or capability");
  }
  return Ok();
}

Map humanConfig(const std::string& flavor, const Map& human) {
  Map out;
  out.Set("flavor", flavor);
  out.Set("subject_kind", human.Get("subject_kind"));
  out.Set("mode", human.Get("mode"));
  out.Set("blocking", human.Get("blocking"));
  out.Set("trigger", rebuilt(human.Get("trigger"), {"detector", "condition", "metric", "comparison", "threshold",
                                                    "window", "baseline"}));
  out.Set("routing", rebuilt(human.Get("routing"), {"roles", "review_mode", "required", "independence"}));
  for (const char* m : {"accountable_owner", "sla_target", "timeout_behaviour", "timeout_default", "escalation_chain",
                        "allowed_actions", "sticky_modes", "rationale_required", "minimum_review_seconds",
                        "ai_recommendation"}) {
    out.Set(m, human.Get(m));
  }
  out.Set("strength", rebuilt(human.Get("strength"), {"pre-production", "production"}));
  out.Set("shadow", human.Get("shadow"));
  return out;
}

Map haltConfig(const Map& mechanism) {
  Map out = mechanism.Clone();
  if (inTable(kTargetedScopes, govdoc::str(mechanism.Get("scope")))) {
    out.Set("target", govdoc::str(mechanism.Get("target")));
  } else {
    out.Delete("target");
  }
  return out;
}

Result<Map> addCustom(const API& api, const governance& g, const Map& req, int64_t baseRevision) {
  VEXA_CHECK(validateCustom(req));
  const std::string name = govdoc::str(req.Get("name"));
  const std::string mechanism = govdoc::str(req.Get("mechanism"));
  const std::string summary = govdoc::str(req.Get("summary"));
  const std::string rationale = govdoc::str(req.Get("rationale"));
  const std::string locus = govdoc::str(req.Get("enforcement_locus"));
  const Map evidence = mapOr(req.Get("evidence"));
  const Map mechanismConfig = mapOr(req.Get("mechanism_config"));
  const bool human = mechanism == "human";
  const std::string flavor = human ? govdoc::str(req.Get("flavor")) : "custom-" + mechanism;

  return changeControls(api, g, baseRevision, [&](std::vector<Map>& rows, const std::string& now) -> Result<Map> {
    const std::string id = customRowID(rows, name, now);
    Map entry = govdoc::obj("type", govdoc::str(evidence.Get("type")), "name", govdoc::str(evidence.Get("name")),
                            "content", govdoc::str(evidence.Get("content")));
    if (const std::string fresh = govdoc::str(evidence.Get("freshness")); !fresh.empty()) entry.Set("freshness", fresh);
    Map runtime = govdoc::obj("enforcement_locus", locus, "mechanisms",
                              List{govdoc::obj("kind", mechanism, "flavor", flavor)}, "evidence_required",
                              List{entry});
    if (human) {
      runtime.Set("human_config", humanConfig(flavor, mapOr(req.Get("human_config"))));
      if (flavor == "human-halt" && mechanismConfig.Len() > 0) runtime.Set("halt_config", haltConfig(mechanismConfig));
    } else if (mechanismConfig.Len() > 0) {
      std::string key = mechanism;
      std::replace(key.begin(), key.end(), '-', '_');
      runtime.Set(key + "_config", mechanismConfig);
    }
    rows.push_back(govdoc::obj(
        "row_id", id, "name", name, "summary", summary, "applies_to", req.Get("applies_to"), "mechanism", mechanism,
        "corpus_ref", nullptr, "provenance",
        govdoc::obj("kind", "authored", "authored_by", govdoc::obj("user", kWorkbenchUser, "at", now)), "rationale",
        rationale, "vexa_runtime", runtime));
    return govdoc::obj("ok", true, "row_id", id);
  });
}

Result<Map> addChosen(const API& api, const governance& g, const pinned& corpus, const std::string& controlId,
                      int64_t baseRevision) {
  const Map* control = nullptr;
  for (const Map& c : corpus.corpus.controls) {
    if (govdoc::jstr(c.Get("id")) == controlId) {
      control = &c;
      break;
    }
  }
  if (control == nullptr) {
    return httpError(404, Sprintf("corpus control %s is not in the pinned corpus %s", controlId, corpus.version));
  }
  VEXA_TRY(std::string path, g.resolve({"controls.yaml"}));
  VEXA_TRY(govdoc::YAMLFile file, govdoc::readYAML(path));
  for (const Map& row : rowsOf(file.doc)) {
    if (govdoc::jstr(row.Get("corpus_ref")) != controlId || kindOf(row) == "retired") continue;
    if (kindOf(row) == "chosen") {
      // Choosing it again changes nothing, so a stale revision is no reason to refuse.
      return govdoc::obj("ok", true, "row_id", row.Get("row_id"), "controls_revision", revisionOf(file.doc));
    }
    return httpError(409, Sprintf("%s is already in the draft as row %s", controlId, govdoc::jstr(row.Get("row_id"))));
  }
  VEXA_TRY(Map survey, readSurvey(g));
  return changeControls(api, g, baseRevision, [&](std::vector<Map>& rows, const std::string& now) -> Result<Map> {
    Map row = rowFor(*control, corpus.version);
    row.Set("provenance", govdoc::obj("kind", "chosen", "corpus_version", corpus.version, "chosen_by",
                                      govdoc::obj("user", LocalUser(), "at", now)));
    const std::string id = govdoc::jstr(row.Get("row_id"));
    if (auto at = findRow(rows, id); at.ok()) {
      rows[*at] = revive(rows[*at], row);
    } else {
      rows.push_back(row);
    }
    bindAsRead(g, survey, rows);
    return govdoc::obj("ok", true, "row_id", id);
  });
}

Result<Map> retireRow(const API& api, const governance& g, const std::string& rowId, int64_t baseRevision) {
  return changeControls(api, g, baseRevision, [&](std::vector<Map>& rows, const std::string& now) -> Result<Map> {
    VEXA_TRY(size_t at, findRow(rows, rowId));
    const Value old = rows[at].Get("provenance");
    const std::string kind = kindOf(rows[at]);
    const std::string reason = retireReason(kind);
    if (!old.isMap() || reason.empty()) {
      return httpError(409, "only custom (officer-authored) and chosen controls may be retired");
    }
    Map provenance = govdoc::obj("kind", "retired", "previous_kind", kind);
    for (const std::string& k : old.asMap().Keys()) {
      if (k != "kind") provenance.Set(k, old.asMap().Get(k));
    }
    provenance.Set("retired", govdoc::obj("at", now, "by", kWorkbenchUser, "reason", reason));
    Map copy = rows[at].Clone();
    copy.Set("provenance", provenance);
    rows[at] = copy;
    return govdoc::obj("ok", true);
  });
}

Result<Map> signOff(const API& api, const governance& g, const std::string& rowId, const Map& req,
                    int64_t baseRevision) {
  const std::string decision = govdoc::str(req.Get("decision"));
  const std::string rationale = govdoc::str(req.Get("rationale"));
  if (!inTable(kDecisions, decision)) return httpError(400, Sprintf("decision must be one of %s", tableText(kDecisions)));
  if (decision != "approve" && rationale.empty()) {
    return httpError(400, Sprintf("a rationale is required to %s a control", decision));
  }
  return changeControls(api, g, baseRevision, [&](std::vector<Map>& rows, const std::string& now) -> Result<Map> {
    VEXA_TRY(size_t at, findRow(rows, rowId));
    const std::string kind = kindOf(rows[at]);
    if (kind == "retired") return httpError(409, Sprintf("row %s is retired; only live rows are signed off", rowId));
    if (decision == "reject" && kind == "inherited") {
      return httpError(409, Sprintf("row %s is inherited from corporate policy and cannot be removed; waive it with a "
                                    "rationale instead",
                                    rowId));
    }
    Map record = govdoc::obj("decision", decision, "reviewer", LocalUser(), "at", now);
    if (!rationale.empty()) record.Set("rationale", rationale);
    Map copy = rows[at].Clone();
    const Value previous = copy.Get("sign_off");
    if (!previous.isNull()) {
      const Value old = copy.Get("sign_off_history");
      List history = old.isList() ? old.asList() : List{};
      history.push_back(previous);
      copy.Set("sign_off_history", history);
    }
    copy.Set("sign_off", record);
    rows[at] = copy;
    return govdoc::obj("ok", true, "row_id", rowId, "sign_off", record);
  });
}

}  // namespace vexa::companion::policies
