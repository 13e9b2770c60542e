// What a probe is, the fixed catalogue of built-in probes, and the choice of which probes a run
// takes for a study level, with the grouping of the catalogue for display.
//
// Every operation is a plain function of its inputs; the catalogue is built afresh on each
// call, so callers may change what they receive.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/discovery/model/rule.h"

namespace vexa::discovery::model {

// What an environment offers a probe: one of the twelve kCap* texts.
using Capability = std::string;
inline constexpr std::string_view kCapSource = "source";
inline constexpr std::string_view kCapCopy = "copy";
inline constexpr std::string_view kCapHTTP = "http";
inline constexpr std::string_view kCapExecute = "execute";
inline constexpr std::string_view kCapRebuild = "rebuild";
inline constexpr std::string_view kCapClock = "clock";
inline constexpr std::string_view kCapDeps = "deps";
inline constexpr std::string_view kCapBrowser = "browser";
inline constexpr std::string_view kCapDatabase = "database";
inline constexpr std::string_view kCapTraffic = "traffic";
inline constexpr std::string_view kCapDeclared = "declared";
inline constexpr std::string_view kCapToolchain = "toolchain";
using Capabilities = std::set<Capability, std::less<>>;

// The twelve capabilities in the order a declared probe's refusal lists them.
const std::vector<std::string>& AllCapabilities();

// How deep a run studies the system.
using StudyLevel = std::string;
inline constexpr std::string_view kLevelRead = "read";
inline constexpr std::string_view kLevelRun = "run";
inline constexpr std::string_view kLevelDiff = "diff";

// How far a probe acts on the system it examines.
using Effect = std::string;
inline constexpr std::string_view kEffectPassive = "passive";
inline constexpr std::string_view kEffectRead = "read";
inline constexpr std::string_view kEffectChange = "change";

// Where a probe comes from.
using Source = std::string;
inline constexpr std::string_view kSourceBuiltIn = "built in";
inline constexpr std::string_view kSourceProject = "project";
inline constexpr std::string_view kSourceCompany = "company";

// The group a probe without one is shown under.
inline constexpr std::string_view kOtherGroup = "Other";

// One probe definition. Every key but `name` is left out of YAML and JSON when empty.
struct Probe {
  std::string name;
  std::string group;
  std::string answers;
  std::string does;
  std::vector<Capability> needs;
  std::vector<Capability> needs_one_of;
  Effect effects;
  std::vector<StudyLevel> default_at;
  std::vector<std::string> run;
  std::chrono::nanoseconds timeout{0};  // zero: the extension contract's default
  std::string extends;
  bool alone = false;
  std::optional<Rule> answer;
  Source source;         // not stored
  std::string program;   // not stored: a company probe's program bytes

  // Whether `level` is one of the levels the probe is selected at without being named.
  bool DefaultFor(std::string_view level) const;
  // The needs not offered, in order; then, when none of `needs_one_of` is offered, all of
  // them. Empty when the probe can run.
  std::vector<Capability> Missing(const Capabilities& offered) const;
  // The capability the probe's effect needs: none for a passive probe, kCapCopy otherwise.
  std::optional<Capability> EffectNeed() const;

  bool operator==(const Probe&) const = default;
};

// The known groups in their display order.
const std::vector<std::string>& groupOrder();

// The built-in answer rule of the probe `name`, if it is built in.
std::optional<Rule> builtinAnswer(std::string_view name);

// The 19 built-in probes in catalogue order, then the declared ones: a declared probe bearing
// a built-in name takes that entry's place, whole; others are appended. An empty source of a
// declared probe becomes "project".
std::vector<Probe> Catalogue(const std::vector<Probe>& declared);

// Whether `name`, trimmed and lower-cased, names a built-in probe.
bool BuiltIn(std::string_view name);

// The outcome of choosing probes.
struct Selection {
  StudyLevel level;
  std::vector<std::string> selected;  // sorted
  std::map<std::string, std::vector<Capability>> unavailable;

  // The selection with every probe whose effect needs a capability not offered moved to
  // `unavailable` with [copy]. The selection itself is not changed.
  Selection GateEffects(const Capabilities& offered, const std::vector<Probe>& declared) const;
};

// The probes a run takes at `level` with `changes` ("+a,-b,c"): the level's
// defaults plus those added, minus those dropped; a probe lacking a capability goes to
// `unavailable`. Fails with "no probe named %q" for a name no probe bears.
Result<Selection> Resolve(std::string_view level, std::string_view changes,
                          const Capabilities& offered, const std::vector<Probe>& declared);

// One heading of the catalogue as it is shown.
struct Group {
  std::string name;
  std::vector<Probe> probes;
};

// The catalogue by group: the known groups in order, then other names in byte order, then
// "Other"; groups without a probe are left out.
std::vector<Group> Groups(const std::vector<Probe>& declared);

}  // namespace vexa::discovery::model
