// Exit conditions: the condition record, its named values and the built-in library every
// project starts from. The named values are texts so that policies and projects may carry
// values this build does not know; the questions below say how each text counts.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/yaml/node.h"

namespace vexa::json {
class Writer;
}

namespace vexa::exitconditions {

using Tier = std::string;             // "product", "project", "process"
using DoDType = std::string;          // open set
using Provenance = std::string;       // "vexa-intrinsic", "recommended-default", ...
using ECKind = std::string;           // "" or "prohibition"
using Autonomy = std::string;         // "auto", "human-signoff", "attested"
using GovernanceLevel = std::string;  // "ALWAYS-APPLY", ...
using ShipTier = std::string;         // "author" < "review" < "release"
using Status = std::string;           // "GREEN", "RED", "OPEN"
using OpenReason = std::string;
using Requirement = std::string;  // "", "git", "vale", "maven", "github", "live-service"

inline constexpr std::string_view kTierProduct = "product";
inline constexpr std::string_view kTierProject = "project";
inline constexpr std::string_view kTierProcess = "process";

inline constexpr std::string_view kProvIntrinsic = "vexa-intrinsic";
inline constexpr std::string_view kProvDefault = "recommended-default";
inline constexpr std::string_view kProvCorporate = "corporate";
inline constexpr std::string_view kProvDeveloper = "developer";
inline constexpr std::string_view kProvGenerated = "generated";

inline constexpr std::string_view kKindProhibition = "prohibition";

inline constexpr std::string_view kAutonomyAuto = "auto";
inline constexpr std::string_view kAutonomySignoff = "human-signoff";
inline constexpr std::string_view kAutonomyAttested = "attested";

inline constexpr std::string_view kAlwaysApply = "ALWAYS-APPLY";
inline constexpr std::string_view kNeverApply = "NEVER-APPLY";
inline constexpr std::string_view kOnConfigurable = "ON-BUT-DEV-CONFIGURABLE";
inline constexpr std::string_view kOffConfigurable = "OFF-BUT-DEV-CONFIGURABLE";

inline constexpr std::string_view kShipAuthor = "author";
inline constexpr std::string_view kShipReview = "review";
inline constexpr std::string_view kShipRelease = "release";

inline constexpr std::string_view kStatusGreen = "GREEN";
inline constexpr std::string_view kStatusRed = "RED";
inline constexpr std::string_view kStatusOpen = "OPEN";

inline constexpr std::string_view kOpenNeedsUser = "needs-user-action";
inline constexpr std::string_view kOpenBlockedOutside = "blocked-outside-project";

// The level applies unless struck: ALWAYS-APPLY or ON-BUT-DEV-CONFIGURABLE.
bool LevelOn(std::string_view level);
// The project may not change the condition: ALWAYS-APPLY or NEVER-APPLY.
bool LevelLocked(std::string_view level);
// Exactly one of the four levels.
bool LevelValid(std::string_view level);

bool ShipTierValid(std::string_view tier);
// author 0, review 1, release 2, anything else 0.
int ShipTierOrder(std::string_view tier);
// Whether a ship target `target` includes a condition whose ship tier is `tier`.
bool Includes(std::string_view target, std::string_view tier);

// When an auditor command can run at all.
struct AppliesTo {
  Requirement requirement;  // `requirement`, left out when empty
  std::string module;       // `module`, left out when empty: a project folder, relative
  bool operator==(const AppliesTo&) const = default;
};

// The command that checks a condition carrying its own auditor.
struct AuditorSpec {
  std::vector<std::string> run;                     // `run`: program first
  AppliesTo appliesTo;                              // `applies_to`
  std::chrono::nanoseconds timeout{0};              // `timeout`: zero = runner's default
  yaml::Node params;                                // `params`: free map, absent when empty
};

// One exit condition.
struct EC {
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
  bool uiOnly = false;
  GovernanceLevel defaultLevel;
  std::optional<AuditorSpec> auditor;
  ShipTier shipTier;

  bool IsProhibition() const { return kind == kKindProhibition; }
  // The ship tier when valid, otherwise "review".
  ShipTier EffectiveShipTier() const;
  bool IsAuthorTier() const { return EffectiveShipTier() == kShipAuthor; }
};

// The 37 built-in conditions in their fixed order, as a fresh list on every call.
std::vector<EC> DefaultLibrary();

// The ids of the discovery gates, in library order.
const std::vector<std::string>& DiscoveryGateIDs();

// Reads a governance level from YAML: trimmed and upper-cased; blank reads as empty; any other
// word fails with "%q is not a governance level: expected one of ...".
Result<GovernanceLevel> ReadGovernanceLevel(const yaml::Node& node);

// YAML and JSON forms. Reading fails with the YAML layer's unmarshal errors or the level error.
Result<EC> ReadEC(const yaml::Node& node);
yaml::Node ECToYAML(const EC& ec);
Result<AuditorSpec> ReadAuditorSpec(const yaml::Node& node);
yaml::Node AuditorSpecToYAML(const AuditorSpec& spec);
// Writes the condition as one JSON object (timeout as integer nanoseconds).
void WriteECJSON(json::Writer& w, const EC& ec);
void WriteAuditorSpecJSON(json::Writer& w, const AuditorSpec& spec);
// The form of an auditor command that other programs hash: `applies_to` always written (an
// empty object when both members are empty), the params' members sorted at every level.
struct AuditorSpecJSONOptions {
  bool appliesToAlways = false;
  bool sortParams = false;
};
void WriteAuditorSpecJSON(json::Writer& w, const AuditorSpec& spec,
                          const AuditorSpecJSONOptions& opts);

// A list of conditions under `key` of a mapping; absent key or null gives an empty list.
Result<std::vector<EC>> ReadECList(const yaml::Node& node);

}  // namespace vexa::exitconditions
