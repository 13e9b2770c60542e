// Resolution of a project's conditions: the merge of the three sources, the sort, the project's
// choices before and after evaluation, and the counts.
#include "internal/exitconditions/resolve.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/exitconditions/condition_fields.h"

namespace vexa::exitconditions {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

int TierRank(const std::string& tier) {
  if (tier == kTierProduct) return 0;
  if (tier == kTierProject) return 1;
  return 2;
}

// Product first, then project; within one tier by type, then id. Two conditions of different
// tiers that both rank after project are not ordered, so they keep their first-seen order.
bool SortsBefore(const ResolvedCondition& a, const ResolvedCondition& b) {
  int ra = TierRank(a.tier);
  int rb = TierRank(b.tier);
  if (ra != rb) return ra < rb;
  if (a.tier != b.tier) return false;
  if (a.dodType != b.dodType) return a.dodType < b.dodType;
  return a.id < b.id;
}

// A stable insertion sort: the order above is not a strict weak ordering across the tiers
// after project, which the standard sorts require. The lists are a few hundred rows at most.
void SortConditions(std::vector<ResolvedCondition>& list) {
  for (size_t i = 1; i < list.size(); ++i) {
    for (size_t j = i; j > 0 && SortsBefore(list[j], list[j - 1]); --j) {
      std::swap(list[j], list[j - 1]);
    }
  }
}

EC FromPolicyEntry(const PolicyEC& e) {
  EC ec;
  ec.id = e.id;
  ec.tier = e.tier;
  ec.dodType = e.dodType;
  ec.provenance = e.provenance.empty() ? std::string(kProvCorporate) : e.provenance;
  ec.kind = e.kind;
  ec.invariant = e.invariant;
  ec.signal = e.signal;
  ec.probe = e.probe;
  ec.pass = e.pass;
  ec.autonomy = e.autonomy;
  ec.check = e.check;
  ec.auditor = e.auditor;
  return ec;
}

}  // namespace

std::vector<ResolvedCondition> Resolve(const std::vector<EC>& library, const OrgPolicy* policy,
                                       const std::vector<EC>& project) {
  std::vector<ResolvedCondition> out;
  std::unordered_map<std::string, size_t> at;
  auto put = [&](const EC& ec, const GovernanceLevel& level) {
    ResolvedCondition rc;
    static_cast<EC&>(rc) = ec;
    rc.level = level;
    auto it = at.find(ec.id);
    if (it == at.end()) {
      at.emplace(ec.id, out.size());
      out.push_back(std::move(rc));
    } else {
      out[it->second] = std::move(rc);
    }
  };
  for (const EC& row : library) put(row, row.defaultLevel);
  if (policy) {
    for (const PolicyEC& e : policy->exitConditions) {
      if (!e.ref.empty()) {
        auto it = at.find(e.ref);
        if (it != at.end()) out[it->second].level = e.level;
        continue;
      }
      put(FromPolicyEntry(e), e.level);
    }
  }
  for (const EC& c : project) {
    auto it = at.find(c.id);
    if (it != at.end() && LevelLocked(out[it->second].level)) continue;
    EC own = c;
    if (own.provenance != kProvGenerated) own.provenance = kProvDeveloper;
    GovernanceLevel level = own.defaultLevel.empty() ? std::string(kOnConfigurable) : own.defaultLevel;
    put(own, level);
  }
  for (ResolvedCondition& rc : out) {
    if (rc.provenance == kProvIntrinsic) {
      rc.level = kAlwaysApply;
      rc.applicable = true;
      rc.locked = true;
      rc.status = kStatusGreen;
      rc.detail = "platform-guaranteed";
    } else {
      rc.applicable = LevelOn(rc.level);
      rc.locked = LevelLocked(rc.level);
      rc.status = kStatusOpen;
    }
    if (rc.auditor && rc.check.empty()) rc.check = rc.id;
    if (rc.shipTier.empty()) {
      if (rc.autonomy == kAutonomyAttested) {
        rc.shipTier = kShipRelease;
      } else if (rc.IsProhibition()) {
        rc.shipTier = kShipAuthor;
      } else {
        rc.shipTier = kShipReview;
      }
    }
  }
  SortConditions(out);
  return out;
}

std::vector<EC> DiscoveryGates() {
  const std::vector<std::string>& ids = DiscoveryGateIDs();
  std::vector<EC> out;
  for (EC& row : DefaultLibrary()) {
    if (Contains(ids, row.id)) out.push_back(std::move(row));
  }
  return out;
}

std::vector<ResolvedCondition> ResolveScoped(const std::string& root, const OrgPolicy* policy,
                                             const ProjectState* state) {
  if (ECsActive(policy, state)) {
    std::vector<EC> project;
    if (state) {
      project = state->developer;
      for (EC g : state->generated) {
        g.provenance = kProvGenerated;
        project.push_back(std::move(g));
      }
    }
    return Resolve(DefaultLibrary(), policy, project);
  }
  std::vector<EC> rows;
  for (EC& row : DefaultLibrary()) {
    if (row.provenance == kProvIntrinsic) rows.push_back(std::move(row));
  }
  if (HasDiscovery(root)) {
    for (EC& gate : DiscoveryGates()) rows.push_back(std::move(gate));
  }
  return Resolve(rows, nullptr, {});
}

std::vector<ResolvedCondition>& ApplyPre(const ProjectState* state,
                                         std::vector<ResolvedCondition>& conditions,
                                         const OrgPolicy* policy,
                                         std::chrono::system_clock::time_point now) {
  if (!state) return conditions;
  for (ResolvedCondition& rc : conditions) {
    auto tier = state->shipTiers.find(rc.id);
    if (tier != state->shipTiers.end() && ShipTierValid(tier->second) && !rc.locked) {
      rc.shipTier = tier->second;
    }
    if (Contains(state->strikes, rc.id) && !rc.locked) {
      rc.applicable = false;
      continue;
    }
    if (Contains(state->includes, rc.id) && rc.level == kOffConfigurable) rc.applicable = true;
    auto waiver = state->waivers.find(rc.id);
    if (waiver == state->waivers.end() || !rc.applicable) continue;
    bool counts = policy ? policy->CheckWaiver(rc.level, waiver->second, now).ok() : !rc.locked;
    if (!counts) continue;
    if (WaiverActive(waiver->second, now)) {
      rc.waiver = waiver->second;
    } else {
      rc.detail = "waiver expired " + waiver->second.until;
    }
  }
  return conditions;
}

std::vector<ResolvedCondition>& ApplyPost(const ProjectState* state,
                                          std::vector<ResolvedCondition>& conditions,
                                          const AuditorTable& auditors,
                                          std::chrono::system_clock::time_point now) {
  if (!state) return conditions;
  for (ResolvedCondition& rc : conditions) {
    if (!Contains(state->signoffs, rc.id) || !rc.applicable || rc.status != kStatusOpen) continue;
    bool audited = !rc.check.empty() && auditors.count(rc.check) > 0;
    if (rc.autonomy == kAutonomySignoff || !audited) {
      rc.status = kStatusGreen;
      rc.openReason.clear();
      rc.verifiedAt = now;
    }
  }
  return conditions;
}

Result<PolicyAndState> LoadPolicyAndState(const std::string& root, const std::string& policyPath) {
  PolicyAndState out;
  if (!policyPath.empty()) {
    VEXA_TRY(OrgPolicy policy, LoadPolicy(policyPath));
    out.policy = std::move(policy);
  }
  VEXA_TRY(out.state, LoadState(root));
  return out;
}

Result<ProjectResolution> ResolveProjectStatic(const std::string& root,
                                               const std::string& policyPath) {
  VEXA_TRY(PolicyAndState loaded, LoadPolicyAndState(root, policyPath));
  const OrgPolicy* policy = loaded.policy ? &*loaded.policy : nullptr;
  auto now = std::chrono::system_clock::now();
  ProjectResolution out;
  out.conditions = ResolveScoped(root, policy, &loaded.state);
  ApplyPre(&loaded.state, out.conditions, policy, now);
  AuditorTable auditors =
      ResolveAuditorsWith(out.conditions, &loaded.state, policy, "", "", ServiceLocator{});
  ApplyPost(&loaded.state, out.conditions, auditors, now);
  out.policy = std::move(loaded.policy);
  out.state = std::move(loaded.state);
  return out;
}

void StatusCounts::Add(const ResolvedCondition& rc) {
  if (!rc.applicable) {
    ++inapplicable;
    return;
  }
  if (rc.status == kStatusRed) {
    ++red;
  } else if (rc.status == kStatusOpen) {
    ++open;
  } else if (rc.status == kStatusGreen) {
    ++green;
    if (rc.stale) ++stale;
  }
  if (rc.waiver) ++waiverCovered;
}

Rollup Rollups(const std::vector<ResolvedCondition>& conditions) {
  Rollup r;
  for (const ResolvedCondition& rc : conditions) {
    r.byTier[rc.tier].Add(rc);
    r.byType[rc.dodType].Add(rc);
    r.total.Add(rc);
  }
  return r;
}

namespace {

void WriteCounts(json::Writer& w, const StatusCounts& c) {
  w.BeginObject();
  w.Key("green").Int(c.green);
  w.Key("red").Int(c.red);
  w.Key("open").Int(c.open);
  w.Key("waiver_covered").Int(c.waiverCovered);
  w.Key("stale").Int(c.stale);
  w.Key("inapplicable").Int(c.inapplicable);
  w.EndObject();
}

void WriteCountsMap(json::Writer& w, const std::map<std::string, StatusCounts>& m) {
  w.BeginObject();
  for (const auto& [key, counts] : m) {
    w.Key(key);
    WriteCounts(w, counts);
  }
  w.EndObject();
}

}  // namespace

void WriteRollupJSON(json::Writer& w, const Rollup& rollup) {
  w.BeginObject();
  w.Key("by_tier");
  WriteCountsMap(w, rollup.byTier);
  w.Key("by_type");
  WriteCountsMap(w, rollup.byType);
  w.Key("total");
  WriteCounts(w, rollup.total);
  w.EndObject();
}

void WriteResolvedJSON(json::Writer& w, const ResolvedCondition& rc) {
  w.BeginObject();
  detail::WriteECMembers(w, rc);
  w.Key("level").String(rc.level);
  w.Key("applicable").Bool(rc.applicable);
  w.Key("locked").Bool(rc.locked);
  w.Key("status").String(rc.status);
  if (!rc.openReason.empty()) w.Key("open_reason").String(rc.openReason);
  if (!rc.detail.empty()) w.Key("detail").String(rc.detail);
  if (rc.waiver) {
    w.Key("waiver").BeginObject();
    w.Key("reason").String(rc.waiver->reason);
    w.Key("by").String(rc.waiver->by);
    w.Key("until").String(rc.waiver->until);
    w.EndObject();
  }
  if (rc.Verified()) w.Key("verified_at").String(FormatRFC3339Nano(rc.verifiedAt));
  if (rc.stale) w.Key("stale").Bool(true);
  w.EndObject();
}

bool AuditorApproved(const ProjectState* state, const ResolvedCondition& rc) {
  if (rc.auditor && !CheckCommand(rc.auditor->run).ok()) return false;
  if (rc.provenance == kProvCorporate) return true;
  if (!state) return !rc.auditor;
  return state->AuditorApproved(rc);
}

}  // namespace vexa::exitconditions
