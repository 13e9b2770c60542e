// The company policy laid over every project: the working mode it allows, the conditions it
// adds or re-levels, how waivers are granted and who may decide on an idea. Every caller may
// pass no policy; the engine then works from the library and the project state alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/exitconditions/model.h"
#include "internal/yaml/node.h"

namespace vexa::exitconditions {

struct ModePolicy {
  std::string defaultMode;           // `default`
  std::vector<std::string> allowed;  // `allowed`: the modes permitted while locked
  bool locked = false;
};

struct ShipStep {
  std::string name;
  std::string action;
};

struct ShipPolicy {
  std::vector<ShipStep> steps;
  std::vector<std::string> inScopeAuditTiers;  // `in_scope_auditor_tiers`
  bool emitReceipt = false;
};

struct ToolchainPolicy {
  std::string vexaCLI;  // `vexa_cli`
  bool locked = false;
};

struct CompletionPolicy {
  std::string defaultPreset;
  std::vector<DoDType> humanReviewRequiredFor;
};

struct WaiverPolicy {
  bool allowed = false;
  std::vector<GovernanceLevel> requireApprovalFor;
  int64_t defaultExpiryDays = 0;
  int64_t maxExpiryDays = 0;  // zero or less: no maximum
  std::vector<std::string> approvers;
};

struct RolloutPolicy {
  std::string mode;
  std::string enforceAfter;
};

struct DecisionsPolicy {
  std::vector<std::string> allowed;  // "person", "agent"; empty allows both
  // The entries that are neither "person" nor "agent", each double-quoted, in list order.
  std::vector<std::string> Unknown() const;
};

// One entry of the policy's conditions: a re-levelled reference or an inline condition.
struct PolicyEC {
  std::string ref;
  GovernanceLevel level;
  yaml::Node params;
  std::string id;
  Tier tier;
  DoDType dodType;
  Provenance provenance;
  ECKind kind;
  std::string invariant;
  std::string signal;
  std::string probe;
  std::string pass;
  Autonomy autonomy;
  std::string check;
  std::optional<AuditorSpec> auditor;
};

// A waiver of one condition: `until` is YYYY-MM-DD, "indefinite" (any case) or empty.
struct Waiver {
  std::string reason;
  std::string by;
  std::string until;
  bool operator==(const Waiver&) const = default;
};

struct OrgPolicy {
  std::string apiVersion;
  std::string kind;
  std::string org;
  int64_t version = 0;
  ModePolicy mode;
  ShipPolicy ship;
  ToolchainPolicy toolchain;
  std::vector<PolicyEC> exitConditions;
  CompletionPolicy completionPolicy;
  WaiverPolicy waivers;
  RolloutPolicy rollout;
  std::vector<std::string> requiredSurfaces;
  std::vector<std::string> documentable;
  yaml::Node probes;  // the company's probe definitions, kept as written
  DecisionsPolicy decisions;

  // The first rule the document breaks, if any.
  Result<void> Validate() const;
  // Whether the policy permits this waiver of a condition at `level` at time `now`.
  Result<void> CheckWaiver(std::string_view level, const Waiver& w,
                           std::chrono::system_clock::time_point now) const;
};

Result<OrgPolicy> LoadPolicy(const std::string& path);
Result<OrgPolicy> ParsePolicy(std::string_view data);

// Whether a stored waiver is still in force at `now` (UTC).
bool WaiverActive(const Waiver& w, std::chrono::system_clock::time_point now);

// "org", "org@3" or "version 3".
std::string PolicyLabel(const OrgPolicy& p);

// Waivers in YAML (also used by the project state).
Result<Waiver> ReadWaiver(const yaml::Node& node);
yaml::Node WaiverToYAML(const Waiver& w);

}  // namespace vexa::exitconditions
