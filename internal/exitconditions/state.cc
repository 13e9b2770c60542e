#include "internal/exitconditions/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"

namespace vexa::exitconditions {

namespace {

void AddOnce(std::vector<std::string>& list, const std::string& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

void RemoveAll(std::vector<std::string>& list, const std::string& v) {
  list.erase(std::remove(list.begin(), list.end(), v), list.end());
}

const std::vector<std::string_view>& StateKeys() {
  static const std::vector<std::string_view> keys = {
      "mode",     "ecs",       "signoffs", "signoff_records",    "strikes",
      "includes", "ship_tiers", "waivers", "developer",          "generated",
      "probes",   "approved_auditors",     "own_issued",         "approved_probes",
      "discovery_targets",     "waived_surfaces",    "attestations", "generated_consent"};
  return keys;
}

// Reads a mapping of ids to records; duplicate keys are refused like anywhere else.
template <typename T, typename F>
void ReadMap(yaml::RecordReader& r, std::string_view key, std::map<std::string, T>* out,
             F&& read_value) {
  yaml::Node m = r.Field(key);
  if (!m || m.IsNull()) return;
  m = m.Resolve();
  if (!m.IsMapping()) {
    r.AddError(Sprintf("line %d: cannot unmarshal %s into a map", m.line(), m.Tag()));
    return;
  }
  for (const std::string& e : yaml::DuplicateKeyErrors(m)) r.AddError(e);
  for (size_t i = 0; i < m.size(); ++i) {
    auto k = yaml::ReadString(m.KeyAt(i));
    if (!k.ok()) {
      r.AddErrors(k.error());
      continue;
    }
    T value{};
    Result<void> got = read_value(m.ValueAt(i).Resolve(), &value);
    if (!got.ok()) r.AddErrors(got.error());
    (*out)[*k] = std::move(value);
  }
}

Result<void> ReadText(const yaml::Node& n, std::string* out) {
  VEXA_TRY(*out, yaml::ReadString(n));
  return {};
}

template <typename T, typename F>
yaml::Node MapToYAML(const std::map<std::string, T>& m, F&& to_node) {
  yaml::Node out = yaml::Map();
  for (const auto& [k, v] : m) out.Add(k, to_node(v));
  return out;
}

yaml::Node ListToYAML(const std::vector<std::string>& list) {
  yaml::Node out = yaml::Seq();
  for (const std::string& s : list) out.Append(s);
  return out;
}

}  // namespace

std::string StatePath(const std::string& root) {
  return root + "/.vexa/exit-conditions.yaml";
}

Result<ProjectState> ParseState(std::string_view text) {
  VEXA_TRY(yaml::Node root, yaml::Parse(text));
  ProjectState s;
  yaml::RecordReader r(root, "exitconditions.ProjectState", false);
  r.String("mode", &s.mode);
  r.String("ecs", &s.ecs);
  r.StringList("signoffs", &s.signoffs);
  ReadMap(r, "signoff_records", &s.signoffRecords,
          [](const yaml::Node& n, SignoffRecord* rec) -> Result<void> {
            yaml::RecordReader rr(n, "exitconditions.SignoffRecord", false);
            rr.String("decision", &rec->decision);
            rr.String("by", &rec->by);
            rr.String("at", &rec->at);
            rr.String("note", &rec->note);
            return rr.Finish();
          });
  r.StringList("strikes", &s.strikes);
  r.StringList("includes", &s.includes);
  ReadMap(r, "ship_tiers", &s.shipTiers, ReadText);
  ReadMap(r, "waivers", &s.waivers, [](const yaml::Node& n, Waiver* w) -> Result<void> {
    VEXA_TRY(*w, ReadWaiver(n));
    return {};
  });
  // A bad governance level in a condition aborts the whole document with its own message.
  VEXA_TRY(s.developer, ReadECList(r.Field("developer")));
  VEXA_TRY(s.generated, ReadECList(r.Field("generated")));
  if (yaml::Node p = r.Field("probes"); p && !p.IsNull()) s.probes = p.Resolve().Clone();
  r.StringMap("approved_auditors", &s.legacyApprovedAuditors);
  r.Int("own_issued", &s.ownIssued);
  r.StringMap("approved_probes", &s.approvedProbes);
  r.List("discovery_targets", "[]model.DeclaredTarget", &s.discoveryTargets,
         [](const yaml::Node& n, discovery::model::DeclaredTarget* t) -> Result<void> {
           yaml::RecordReader tr(n, "model.DeclaredTarget", false);
           tr.String("url", &t->url);
           tr.String("kind", &t->kind);
           return tr.Finish();
         });
  r.StringList("waived_surfaces", &s.waivedSurfaces);
  ReadMap(r, "attestations", &s.attestations,
          [](const yaml::Node& n, Attestation* a) -> Result<void> {
            yaml::RecordReader ar(n, "exitconditions.Attestation", false);
            ar.String("ref", &a->ref);
            ar.String("by", &a->by);
            ar.String("at", &a->at);
            return ar.Finish();
          });
  if (yaml::Node c = r.Field("generated_consent"); c && !c.IsNull()) {
    Consent consent;
    yaml::RecordReader cr(c.Resolve(), "exitconditions.Consent", false);
    cr.String("system", &consent.system);
    cr.String("at", &consent.at);
    if (auto done = cr.Finish(); !done.ok()) r.AddErrors(done.error());
    s.generatedConsent = consent;
  }
  VEXA_CHECK(r.Finish());
  if (root && root.Resolve().IsMapping()) {
    yaml::Node m = root.Resolve();
    const auto& known = StateKeys();
    for (size_t i = 0; i < m.size(); ++i) {
      const std::string& k = m.KeyAt(i).value();
      if (std::find(known.begin(), known.end(), k) == known.end()) {
        s.unknown.push_back({m.KeyAt(i), m.ValueAt(i).Clone()});
      }
    }
  }
  return s;
}

Result<std::string> StateYAML(const ProjectState& s) {
  yaml::Node m = yaml::Map();
  if (!s.mode.empty()) m.Set("mode", s.mode);
  if (!s.ecs.empty()) m.Set("ecs", s.ecs);
  if (!s.signoffs.empty()) m.Set("signoffs", ListToYAML(s.signoffs));
  if (!s.signoffRecords.empty()) {
    m.Set("signoff_records", MapToYAML(s.signoffRecords, [](const SignoffRecord& r) {
            yaml::Node n = yaml::Map();
            if (!r.decision.empty()) n.Set("decision", r.decision);
            if (!r.by.empty()) n.Set("by", r.by);
            if (!r.at.empty()) n.Set("at", r.at);
            if (!r.note.empty()) n.Set("note", r.note);
            return n;
          }));
  }
  if (!s.strikes.empty()) m.Set("strikes", ListToYAML(s.strikes));
  if (!s.includes.empty()) m.Set("includes", ListToYAML(s.includes));
  if (!s.shipTiers.empty()) {
    m.Set("ship_tiers", MapToYAML(s.shipTiers, [](const std::string& t) { return yaml::Str(t); }));
  }
  if (!s.waivers.empty()) m.Set("waivers", MapToYAML(s.waivers, WaiverToYAML));
  auto ecList = [](const std::vector<EC>& list) {
    yaml::Node seq = yaml::Seq();
    for (const EC& ec : list) seq.Append(ECToYAML(ec));
    return seq;
  };
  if (!s.developer.empty()) m.Set("developer", ecList(s.developer));
  if (!s.generated.empty()) m.Set("generated", ecList(s.generated));
  if (s.probes && s.probes.size() > 0) m.Set("probes", s.probes.Clone());
  if (!s.legacyApprovedAuditors.empty()) {
    m.Set("approved_auditors",
          MapToYAML(s.legacyApprovedAuditors, [](const std::string& h) { return yaml::Str(h); }));
  }
  if (s.ownIssued != 0) m.Set("own_issued", s.ownIssued);
  if (!s.approvedProbes.empty()) {
    m.Set("approved_probes",
          MapToYAML(s.approvedProbes, [](const std::string& h) { return yaml::Str(h); }));
  }
  if (!s.discoveryTargets.empty()) {
    yaml::Node seq = m.Set("discovery_targets", yaml::Seq());
    for (const auto& t : s.discoveryTargets) {
      yaml::Node n = yaml::Map();
      if (!t.url.empty()) n.Set("url", t.url);
      if (!t.kind.empty()) n.Set("kind", t.kind);
      seq.Append(n);
    }
  }
  if (!s.waivedSurfaces.empty()) m.Set("waived_surfaces", ListToYAML(s.waivedSurfaces));
  if (!s.attestations.empty()) {
    m.Set("attestations", MapToYAML(s.attestations, [](const Attestation& a) {
            yaml::Node n = yaml::Map();
            if (!a.ref.empty()) n.Set("ref", a.ref);
            if (!a.by.empty()) n.Set("by", a.by);
            if (!a.at.empty()) n.Set("at", a.at);
            return n;
          }));
  }
  if (s.generatedConsent) {
    yaml::Node n = m.Set("generated_consent", yaml::Map());
    if (!s.generatedConsent->system.empty()) n.Set("system", s.generatedConsent->system);
    if (!s.generatedConsent->at.empty()) n.Set("at", s.generatedConsent->at);
  }
  for (const yaml::Pair& p : s.unknown) {
    m.mutable_content().push_back(p.key);
    m.mutable_content().push_back(p.value);
  }
  return yaml::Emit(m, {.indent = 2});
}

Result<ProjectState> LoadState(const std::string& root) {
  std::string text;
  auto data = fsutil::ReadFile(StatePath(root));
  if (data.ok()) {
    text = std::move(*data);
  } else {
    struct stat st;
    if (::lstat(StatePath(root).c_str(), &st) == 0 || errno != ENOENT) return data.error();
  }
  auto parsed = ParseState(text);
  if (!parsed.ok()) return yaml::InFile(StatePath(root), parsed.error());
  ProjectState s = std::move(*parsed);
  VEXA_CHECK(s.LoadApprovals(root));
  VEXA_CHECK(s.LoadChecks(root));
  return s;
}

Result<void> Save(ProjectState& state, const std::string& root) {
  std::string dir = root + "/.vexa";
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return Errorf("create %s: %s", dir, std::strerror(errno));
  }
  VEXA_CHECK(state.SaveApprovals(root));
  VEXA_CHECK(state.SaveChecks(root));
  VEXA_TRY(std::string text, StateYAML(state));
  return fsutil::WriteAtomic(StatePath(root), text, 0644);
}

std::string SignoffRecordJSON(const SignoffRecord& r) {
  json::Writer w;
  w.BeginObject()
      .Key("decision").String(r.decision)
      .Key("by").String(r.by)
      .Key("at").String(r.at)
      .Key("note").String(r.note)
      .EndObject();
  auto out = w.Finish();
  return out.ok() ? *out : std::string();
}

// Operations on the record.

void ProjectState::Signoff(const std::string& id) { AddOnce(signoffs, id); }

Result<void> ProjectState::RecordSignoff(const std::string& id, const std::string& commandHash,
                                         const SignoffRecord& record) {
  std::optional<std::vector<std::string>> run = AuditorRun(id);
  bool signed_ = record.decision == "signed";
  if (signed_ && run) {
    if (commandHash.empty()) return Error(kErrCommandUnseen);
    if (commandHash != HashRun(*run)) return Error(kErrCommandChanged);
    VEXA_CHECK(CheckCommand(*run));
  }
  signoffRecords[id] = record;
  if (signed_) {
    AddOnce(signoffs, id);
    if (run) ApproveAuditor(id, *run);
  } else {
    RemoveAll(signoffs, id);
    DropApproval(id);
  }
  return {};
}

void ProjectState::Strike(const std::string& id) { AddOnce(strikes, id); }
void ProjectState::Unstrike(const std::string& id) { RemoveAll(strikes, id); }
void ProjectState::Include(const std::string& id) { AddOnce(includes, id); }
void ProjectState::Exclude(const std::string& id) { RemoveAll(includes, id); }
void ProjectState::SetShipTier(const std::string& id, const ShipTier& tier) {
  shipTiers[id] = tier;
}
void ProjectState::ClearShipTier(const std::string& id) { shipTiers.erase(id); }
void ProjectState::Waive(const std::string& id, const Waiver& w) { waivers[id] = w; }
void ProjectState::WaiveSurface(const std::string& surface) { AddOnce(waivedSurfaces, surface); }

void ProjectState::Attest(const std::string& key, const std::string& ref, const std::string& at) {
  attestations[key] = Attestation{ref, "attest", at};
}

bool ProjectState::Attested(const std::string& key) const { return attestations.count(key) > 0; }

void ProjectState::Capture(const EC& ec) {
  for (EC& d : developer) {
    if (d.id == ec.id) {
      d = ec;
      return;
    }
  }
  developer.push_back(ec);
}

std::optional<std::vector<std::string>> ProjectState::AuditorRun(const std::string& id) const {
  for (const std::vector<EC>* list : {&developer, &generated}) {
    for (const EC& ec : *list) {
      if (ec.id == id && ec.auditor) return ec.auditor->run;
    }
  }
  return std::nullopt;
}

Result<std::pair<std::string, std::string>> ProjectState::DeclareTarget(std::string_view url,
                                                                        std::string_view kind) {
  if (kind != discovery::model::kTargetCopy) {
    return Error(
        "a target is declared a copy, the one kind a probe reaches; kind must be 'copy'");
  }
  VEXA_TRY(std::string normal, discovery::model::NormalizeTarget(url));
  std::string k(discovery::model::kTargetCopy);
  for (auto& t : discoveryTargets) {
    if (t.url == normal) {
      t.kind = k;
      return std::make_pair(normal, k);
    }
  }
  discoveryTargets.push_back({normal, k});
  return std::make_pair(normal, k);
}

std::optional<discovery::model::DeclaredTarget> ProjectState::TargetFor(
    std::string_view url) const {
  return discovery::model::FindTarget(discoveryTargets, url);
}

void ProjectState::ApproveAuditor(const std::string& id, const std::vector<std::string>& run) {
  approvedAuditors[id] = HashRun(run);
  checksChanged.insert(id);
  checksApproved.insert(id);
}

void ProjectState::DropApproval(const std::string& id) {
  approvedAuditors.erase(id);
  checksChanged.insert(id);
}

bool ProjectState::AuditorApproved(const EC& ec) const {
  if (!ec.auditor) return true;
  auto it = approvedAuditors.find(ec.id);
  return it != approvedAuditors.end() && Approves(it->second, ec.auditor->run);
}

bool ProjectState::AuditorApprovedByID(const std::string& id,
                                       const std::vector<std::string>& run) const {
  if (run.empty()) return true;
  auto it = approvedAuditors.find(id);
  return it != approvedAuditors.end() && Approves(it->second, run);
}

// The mode.

std::pair<std::string, std::string> LabelMode(const OrgPolicy* policy, const ProjectState* state) {
  std::string label = "none (library defaults)";
  std::string mode(kModeALaCarte);
  if (policy) {
    label = PolicyLabel(*policy);
    if (label.empty()) label = "unnamed";
    if (!policy->mode.defaultMode.empty()) mode = policy->mode.defaultMode;
    if (policy->mode.locked) return {label, mode};
  }
  if (state && !state->mode.empty()) mode = state->mode;
  return {label, mode};
}

bool ECsActive(const OrgPolicy* policy, const ProjectState* state) {
  if (LabelMode(policy, state).second != kModeALaCarte) return true;
  return state && state->ecs == "honored";
}

Result<ProjectState> ApplyMode(const OrgPolicy* policy, const ProjectState* state,
                               std::string_view mode, const std::optional<std::string>& ecs) {
  if (mode != kModeEnforced && mode != kModeALaCarte) return Error(kErrModeUnknown);
  if (policy && policy->mode.locked) {
    std::vector<std::string> permitted = policy->mode.allowed;
    if (permitted.empty() && !policy->mode.defaultMode.empty()) {
      permitted.push_back(policy->mode.defaultMode);
    }
    if (std::find(permitted.begin(), permitted.end(), mode) == permitted.end()) {
      return Error(kErrModeLocked);
    }
  }
  ProjectState out = state ? *state : ProjectState{};
  if (ecs) {
    if (*ecs == "honor") {
      out.ecs = "honored";
    } else if (*ecs == "ignore") {
      out.ecs = "ignored";
    } else {
      return Error(kErrECsDecisionUnknown);
    }
  } else if (mode == kModeALaCarte && out.ecs.empty() &&
             (!out.developer.empty() || !out.generated.empty() ||
              !out.approvedAuditors.empty())) {
    return Error(kErrECsDecisionNeeded);
  }
  out.mode = std::string(mode);
  return out;
}

std::string normalizeCommand(std::string_view command) {
  std::string cmd = text::ToLower(text::TrimSpace(command));
  if (cmd.starts_with("/")) cmd.erase(0, 1);
  if (cmd.starts_with("vexa:")) cmd.erase(0, 5);
  if (size_t cut = cmd.find_first_of(" \t"); cut != std::string::npos) cmd.resize(cut);
  return cmd;
}

bool sequencedStep(std::string_view cmd) {
  return cmd == "plan" || cmd == "tasks" || cmd == "implement" || cmd == "build" || cmd == "conform";
}

CommandGate CommandAllowed(std::string_view modeLabel, std::string_view command, bool asEngine) {
  if (text::ToLower(text::TrimSpace(modeLabel)) != kModeEnforced) return {};
  std::string cmd = normalizeCommand(command);
  std::string reason;
  if (cmd == "clarify") {
    reason = "an unresolved question is settled by `/vexa:specify`";
  } else if (cmd == "setup") {
    reason = "re-running setup would change the ground the conditions were verified against";
  } else if (!asEngine && sequencedStep(cmd)) {
    reason = "the engine runs " + cmd + " as part of the sequence it controls";
  } else {
    return {};
  }
  return {false,
          "This project is in enforced mode, where " + reason +
              ". To run it yourself, switch with `/vexa:mode a-la-carte`. The project "
              "keeps its exit conditions, and you can return to enforced mode afterwards."};
}

}  // namespace vexa::exitconditions
