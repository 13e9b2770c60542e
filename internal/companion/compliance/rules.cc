// Versions, observations, evidence, the deciding verdict, freshness and program readings.
#include "internal/companion/compliance/rules.h"

#include <algorithm>
#include <set>

namespace vexa::companion::compliance {
namespace rules_impl {

using clock_point = std::chrono::system_clock::time_point;

int severity(const std::string& conclusion) {
  static const std::map<std::string, int> ranks = {
      {"upheld", 0}, {"inconclusive", 1}, {"error", 2}, {"varied", 3}, {"breached", 4}};
  auto it = ranks.find(conclusion);
  return it == ranks.end() ? 0 : it->second;
}

bool ledgerOrder(const observation& a, const observation& b) {
  if (a.at.instant != b.at.instant) return a.at.instant < b.at.instant;
  const int sa = severity(a.v->conclusion), sb = severity(b.v->conclusion);
  if (sa != sb) return sa < sb;
  return a.v->verdictId < b.v->verdictId;
}

std::string statusOfClass(const std::string& conclusion) {
  if (conclusion == "upheld") return "satisfied";
  if (conclusion == "breached" || conclusion == "varied") return "failing";
  return "unresolved";
}

bool hasStart(const policies::Tenure& t) { return t.From != clock_point{}; }

}  // namespace rules_impl

std::string moment(UnixTime t) { return FormatRFC3339Nano(t); }

int environmentRank(const std::string& environment) {
  const auto& all = verdicts::environments();
  auto it = std::find(all.begin(), all.end(), environment);
  return it == all.end() ? -1 : static_cast<int>(it - all.begin());
}

std::vector<observation> ledger::between(const std::string& rowId, UnixTime from, UnixTime to) const {
  auto found = rows.find(rowId);
  if (found == rows.end()) return {};
  const auto& list = found->second;
  auto lo = std::partition_point(list.begin(), list.end(), [&](const observation& o) { return o.at.instant < from; });
  auto hi = std::partition_point(lo, list.end(), [&](const observation& o) { return !(to < o.at.instant); });
  return {lo, hi};
}

ledger newLedger(const std::vector<verdicts::Verdict>& verdicts) {
  ledger l;
  for (const auto& v : verdicts) {
    auto at = ParseRFC3339Zoned(v.observedAt);
    if (!at.ok()) continue;
    l.rows[v.control.rowId].push_back(observation{&v, *at});
  }
  for (auto& [row, list] : l.rows) std::sort(list.begin(), list.end(), rules_impl::ledgerOrder);
  return l;
}

const control* version::find(const std::string& rowId) const {
  for (const control& c : controls) {
    if (c.row->RowID == rowId) return &c;
  }
  return nullptr;
}

const version* chain::inForce(UnixTime t) const {
  std::vector<policies::Tenure> tenures;
  for (const version& v : versions) {
    if (v.tenure) tenures.push_back(*v.tenure);
  }
  // Instants beyond the clock's range keep their order against every tenure.
  const int i = policies::InForceAt(tenures, ClampToClock(t));
  return i < 0 ? nullptr : &versions[static_cast<size_t>(i)];
}

std::vector<policies::Tenure> chain::refusedSpans() const {
  std::vector<policies::Tenure> spans;
  for (const version& v : versions) {
    if (!v.refused.empty() && v.tenure) spans.push_back(policies::RefusedSpan(*v.tenure, *v.bundle));
  }
  return spans;
}

void chain::refusing() {
  for (version& v : versions) {
    v.refused = v.bundle->Refusal();
    v.unlisted = v.bundle->Simulated;
  }
  auto spans = std::make_shared<const std::vector<policies::Tenure>>(refusedSpans());
  for (version& v : versions) {
    for (control& c : v.controls) c.refusedSpans = spans;
  }
}

chain newChain(const std::vector<policies::SignedBundle>& bundles, std::chrono::system_clock::time_point now) {
  const std::vector<policies::Tenure> tenures = policies::Tenures(bundles, now);
  chain out;
  out.versions.reserve(bundles.size());
  for (size_t i = 0; i < bundles.size(); ++i) {
    version v;
    v.bundle = &bundles[i];
    std::chrono::system_clock::time_point start = bundles[i].CreatedAt;
    if (i < tenures.size()) {
      v.tenure = tenures[i];
      start = tenures[i].From;
    }
    std::set<std::string> changed(bundles[i].Added.begin(), bundles[i].Added.end());
    changed.insert(bundles[i].Changed.begin(), bundles[i].Changed.end());
    const version* previous = i > 0 ? &out.versions[i - 1] : nullptr;
    for (const auto& row : bundles[i].Rows) {
      control c;
      c.row = &row;
      c.since = ToUnixTime(start);
      if (previous != nullptr && changed.count(row.RowID) == 0) {
        if (const control* before = previous->find(row.RowID)) c.since = before->since;
      }
      c.declared = declaredWindow(row.Definition);
      v.controls.push_back(std::move(c));
    }
    out.versions.push_back(std::move(v));
  }
  return out;
}

std::vector<observation> evidence(const control& c, const ledger& l, UnixTime t) {
  std::vector<observation> out = l.between(c.row->RowID, c.since, t);
  if (c.refusedSpans && !c.refusedSpans->empty()) {
    std::erase_if(out, [&](const observation& o) {
      const auto at = ClampToClock(o.at.instant);
      for (const auto& span : *c.refusedSpans) {
        if (span.Holds(at)) return true;
      }
      return false;
    });
  }
  return out;
}

status statusAt(const control& c, const ledger& l, UnixTime t) {
  status st;
  if (c.row->Decision == "waived") {
    st.status = "waived";
    return st;
  }
  const std::vector<observation> found = evidence(c, l, t);
  if (found.empty()) {
    st.status = "no-evidence";
    return st;
  }
  // The latest observation of the highest-ranked environment present.
  const observation* decider = &found.front();
  for (const observation& o : found) {
    if (environmentRank(o.v->environment) >= environmentRank(decider->v->environment)) decider = &o;
  }
  st.decider = *decider;
  st.status = rules_impl::statusOfClass(decider->v->conclusion);
  if (c.declared) {
    st.applied = *c.declared;
    st.source = "control";
  } else {
    st.applied = defaultWindow(decider->v->environment);
    st.source = "default";
  }
  st.freshUntil = st.applied.after(decider->at);
  if (st.freshUntil < t) st.status = "stale";
  return st;
}

std::pair<std::string, std::optional<Exception>> reading(const policies::ProgramRecord& record,
                                                         const std::string& rowId, const std::string& status,
                                                         UnixTime t) {
  if (status != "no-evidence") return {"", std::nullopt};
  const std::string today = FormatDate(t);
  const policies::ProgramException* current = nullptr;
  const policies::ProgramException* expired = nullptr;
  for (const auto& e : record.Exceptions) {
    if (e.Control != rowId) continue;
    const policies::ProgramException*& held = today < e.Expires ? current : expired;
    if (held == nullptr || held->Expires < e.Expires) held = &e;
  }
  auto exceptionOf = [](const policies::ProgramException& e) {
    return Exception{e.ID, e.Expires, e.SignedWith, e.AcceptedBy, ToUnixTime(e.AcceptedAt)};
  };
  if (current != nullptr) return {"exception", exceptionOf(*current)};
  if (std::find(record.NoEvidenceSource.begin(), record.NoEvidenceSource.end(), rowId) !=
      record.NoEvidenceSource.end()) {
    return {"no-evidence-source", std::nullopt};
  }
  if (expired != nullptr) return {"expired", exceptionOf(*expired)};
  return {"", std::nullopt};
}

std::tuple<status, std::string, std::optional<Exception>> programStatus(const version& v, const control& c, status st,
                                                                        UnixTime t) {
  if (!v.bundle->Program) return {std::move(st), "", std::nullopt};
  auto [read, exception] = reading(*v.bundle->Program, c.row->RowID, st.status, t);
  if (read == "exception") st.status = "waived";
  return {std::move(st), read, exception};
}

}  // namespace vexa::companion::compliance
