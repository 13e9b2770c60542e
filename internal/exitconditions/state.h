// The project's choices about exit conditions: the record kept in .vexa/exit-conditions.yaml,
// the condition approvals kept beside it, the working mode and the command gate.
//
// A caller loads the state, changes it with the operations below and saves it whole. The file
// has no lock of its own; callers that must not lose a concurrent change hold the project's
// conditions lock around load, change and save.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/discovery/model/probe.h"
#include "internal/discovery/model/target.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/policy.h"
#include "internal/yaml/node.h"

namespace vexa::exitconditions {

inline constexpr ErrorId kErrModeUnknown{"mode must be 'enforced' or 'a-la-carte'"};
inline constexpr ErrorId kErrModeLocked{"org policy locks the mode"};
inline constexpr ErrorId kErrECsDecisionUnknown{"exit-conditions must be 'honor' or 'ignore'"};
inline constexpr ErrorId kErrECsDecisionNeeded{
    "this project has exit conditions and auditors already"};
inline constexpr ErrorId kErrCommandUnseen{
    "the sign-off names no command hash, so it does not say which auditor command the person "
    "approved"};
inline constexpr ErrorId kErrCommandChanged{
    "the auditor command has changed since it was shown; read it again before signing off"};
inline constexpr ErrorId kErrCommandArgs{"the command cannot be approved"};

inline constexpr std::string_view kModeEnforced = "enforced";
inline constexpr std::string_view kModeALaCarte = "a-la-carte";

struct SignoffRecord {
  std::string decision;  // "signed" or "declined"
  std::string by;
  std::string at;    // RFC 3339
  std::string note;  // left out of YAML when empty, always in JSON
};

struct Attestation {
  std::string ref;
  std::string by;
  std::string at;
};

struct Consent {
  std::string system;
  std::string at;
};

inline constexpr ErrorId kErrProbeUnseen{
    "the answer names no digest, so it does not say what the person was shown"};
inline constexpr ErrorId kErrProbeChanged{
    "what the probe does has changed since it was shown; read it again before answering"};
inline constexpr ErrorId kErrProbeExists{"the project declares a probe of that name already"};
inline constexpr ErrorId kErrNoSuchProbe{"the project declares no probe of that name"};
inline constexpr ErrorId kErrProbeName{"the probe's name cannot be answered"};
inline constexpr ErrorId kErrProbeUncovered{"the probe cannot be approved or run"};

// One person's answer about one probe, bound to the digests of what was shown.
struct ProbeApproval {
  std::string probe;
  std::string decision;  // "approved" or "declined"
  std::string what;
  std::string program;
  std::string command;  // only in approvals moved from the state file: the older command hash
  std::string by;
  std::string at;
  std::string note;
};

// What a probe currently is.
struct ProbeCheck {
  std::string what;
  std::string program;
  std::string seen;  // what the person must quote back
  std::optional<Error> uncovered;
  bool namesFile = false;
};

using Probe = discovery::model::Probe;

struct OwnCheck;

struct ProjectState {
  std::string mode;  // "enforced", "a-la-carte" or empty
  std::string ecs;   // "honored", "ignored" or empty
  std::vector<std::string> signoffs;
  std::map<std::string, SignoffRecord> signoffRecords;
  std::vector<std::string> strikes;
  std::vector<std::string> includes;
  std::map<std::string, ShipTier> shipTiers;
  std::map<std::string, Waiver> waivers;
  std::vector<EC> developer;
  std::vector<EC> generated;
  yaml::Node probes;  // declared probe definitions, kept as written
  std::map<std::string, std::string> approvedAuditors;        // from the approval files
  std::map<std::string, std::string> legacyApprovedAuditors;  // `approved_auditors`
  int64_t ownIssued = 0;
  std::map<std::string, std::string> approvedProbes;  // `approved_probes`, the older place
  std::vector<std::string> approvalProblems;
  std::vector<discovery::model::DeclaredTarget> discoveryTargets;
  std::vector<std::string> waivedSurfaces;
  std::map<std::string, Attestation> attestations;
  std::optional<Consent> generatedConsent;
  // Top-level keys this build does not know, written back after the known ones so that a newer
  // program's choices survive a save by this one.
  std::vector<yaml::Pair> unknown;

  std::map<std::string, ProbeApproval> probeApprovals;  // from the probe approval files
  std::set<std::string> approvalsChanged;

  // Which condition approvals changed since loading, and which of them were granted.
  std::set<std::string> checksChanged;
  std::set<std::string> checksApproved;

  void Signoff(const std::string& id);
  // Fails with kErrCommandUnseen, kErrCommandChanged or the command check, changing nothing.
  Result<void> RecordSignoff(const std::string& id, const std::string& commandHash,
                             const SignoffRecord& record);
  void Strike(const std::string& id);
  void Unstrike(const std::string& id);
  void Include(const std::string& id);
  void Exclude(const std::string& id);
  void SetShipTier(const std::string& id, const ShipTier& tier);
  void ClearShipTier(const std::string& id);
  void Waive(const std::string& id, const Waiver& w);
  void WaiveSurface(const std::string& surface);
  void Attest(const std::string& key, const std::string& ref, const std::string& at);
  bool Attested(const std::string& key) const;
  void Capture(const EC& ec);
  // The command line of the project's own (then generated) condition with this id.
  std::optional<std::vector<std::string>> AuditorRun(const std::string& id) const;
  // Returns the normalised address and the kind.
  Result<std::pair<std::string, std::string>> DeclareTarget(std::string_view url,
                                                            std::string_view kind);
  std::optional<discovery::model::DeclaredTarget> TargetFor(std::string_view url) const;
  void ApproveAuditor(const std::string& id, const std::vector<std::string>& run);
  // Drops the approval of `id` so that the next save removes its file.
  void DropApproval(const std::string& id);
  bool AuditorApproved(const EC& ec) const;
  bool AuditorApprovedByID(const std::string& id, const std::vector<std::string>& run) const;

  // The project's own conditions (see own.h). Each fails changing nothing.
  bool IsOwn(const std::string& id) const;
  // Returns the new id.
  Result<std::string> AddOwn(const std::vector<EC>& library, const OwnCheck& check);
  // Withdraws the sign-off, command approval and waiver given for the old wording.
  Result<void> EditOwn(const std::string& id, const OwnCheck& check);
  Result<void> RemoveOwn(const std::string& id);
  // Approves the command of an own condition for exactly the hash that was shown.
  Result<void> ApproveOwnCommand(const std::string& id, const std::string& seen);

  // The declared probes, decoded; definitions that do not decode are passed over.
  std::vector<Probe> DeclaredProbes() const;
  bool ProbeApproved(const std::string& root, const Probe& probe) const;
  bool ProbeApprovedAs(const Probe& probe, const ProbeCheck& check) const;
  Result<void> AnswerProbe(const std::string& root, std::string_view seen, const Probe& probe,
                           const ProbeApproval& answer);
  void SetProbeApproval(const std::string& name, const ProbeApproval& answer);
  Result<void> DeclareProbe(bool replace, const Probe& probe);
  Result<void> RemoveProbe(const std::string& name);
  // An undo of the next Save: puts the state file and the approval files it would touch back
  // as they are now (removing those that do not exist yet). Take it before saving.
  Result<std::function<void()>> Restorer(const std::string& root) const;

  // Approval files (used by LoadState and Save).
  Result<void> LoadApprovals(const std::string& root);
  Result<void> SaveApprovals(const std::string& root);
  Result<void> LoadChecks(const std::string& root);
  Result<void> SaveChecks(const std::string& root);
  std::vector<std::string> CheckPaths(const std::string& root) const;
  void ReportFoldedIDs();
  Result<void> CheckFoldedIDs() const;
};

// <root>/.vexa/exit-conditions.yaml
std::string StatePath(const std::string& root);

// A missing file loads as the empty state.
Result<ProjectState> LoadState(const std::string& root);
// Writes the changed approval files, then the state file.
Result<void> Save(ProjectState& state, const std::string& root);

// The state as YAML text ("{}\n" for an empty state) and from it.
Result<std::string> StateYAML(const ProjectState& state);
Result<ProjectState> ParseState(std::string_view text);

// JSON of a sign-off record: `note` always present.
std::string SignoffRecordJSON(const SignoffRecord& r);

// The mode in effect and whether conditions are active. Either argument may be null.
std::pair<std::string, std::string> LabelMode(const OrgPolicy* policy, const ProjectState* state);
bool ECsActive(const OrgPolicy* policy, const ProjectState* state);
// A copy of `state` (or a new state) with the mode changed; `ecs` is "honor" or "ignore".
Result<ProjectState> ApplyMode(const OrgPolicy* policy, const ProjectState* state,
                               std::string_view mode, const std::optional<std::string>& ecs);

struct CommandGate {
  bool allowed = true;
  std::string reason;  // the whole text to show when refused
};
CommandGate CommandAllowed(std::string_view modeLabel, std::string_view command, bool asEngine);
// A command text as the mode rules read it: trimmed, lower-cased, one leading "/" and "vexa:"
// dropped, cut at the first blank or tab.
std::string normalizeCommand(std::string_view command);
// Whether the engine runs the (normalised) command itself in enforced mode.
bool sequencedStep(std::string_view command);

// Approval hashes of a command line: current ("v2:" + SHA-256 of the length-framed arguments)
// and legacy (SHA-256 of the arguments joined by blanks).
std::string HashRun(const std::vector<std::string>& run);
std::string LegacyHashRun(const std::vector<std::string>& run);
bool Approves(std::string_view hash, const std::vector<std::string>& run);
Result<void> CheckCommand(const std::vector<std::string>& run);
Result<void> CheckConditionCommand(const EC& ec);

std::string CheckApprovalsDir(const std::string& root);
std::string CheckApprovalPath(const std::string& root, const std::string& id);
// Fails when a component of `path` below `root` is a symbolic link.
Result<void> CheckUnlinked(const std::string& root, const std::string& path);
// Whether the local console started this process for a run.
bool InConsoleRun();

// Digests of a probe: what it does, and its program with every project file its command
// line names.
Result<std::string> ProbeWhat(const Probe& probe);
struct ProgramDigest {
  std::string digest;
  bool namesFile = false;
};
Result<ProgramDigest> ProgramDigestOf(const std::string& root, const Probe& probe);
std::vector<std::string> DeclaredRun(const std::string& root, const Probe& probe);
ProbeCheck CheckProbe(const std::string& root, const Probe& probe);
std::string ApprovalsDir(const std::string& root);

// The older approvals kept in the state file: `approved_probes` entries by name and
// `approved_auditors` entries as "condition:<id>".
Result<std::map<std::string, std::string>> LegacyProbeApprovals(const std::string& root);
Result<void> RestoreLegacyProbeApprovals(const std::string& root,
                                         const std::map<std::string, std::string>& legacy);

// Called after every approval file written or removed; the record store installs its write
// journal here at start. Empty functions remove the hooks.
void SetJournalHooks(std::function<void(const std::string& path, std::string_view bytes)> wrote,
                     std::function<void(const std::string& path)> removed);

}  // namespace vexa::exitconditions
