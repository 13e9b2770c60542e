// Verdicts against the signed chain: which bundle was in force when each verdict was observed
// (and which verdicts no bundle can vouch for), the changes of class per control and
// environment, the period of an analysis, and the answers built on them. Only this area
// includes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/base/result.h"
#include "internal/base/timefmt.h"
#include "internal/base/urlx.h"
#include "internal/companion/policies/policies.h"
#include "internal/companion/verdicts/ledger.h"

namespace vexa::companion::verdicts {

using clock_point = std::chrono::system_clock::time_point;

// "upheld", "breached" (breached and varied) or "inconclusive" (everything else).
std::string classOf(const std::string& conclusion);

struct attributed {
  const entry* e = nullptr;
  int64_t bundle = 0;  // the version it is attributed to
  std::string cls;
};

struct attribution {
  const std::vector<policies::SignedBundle>* chain = nullptr;
  std::vector<policies::Tenure> tenures;
  std::vector<std::map<std::string, const policies::ContractRow*>> holds;
  std::vector<std::string> refused;
  std::vector<bool> omitted;
  std::vector<attributed> list;  // oldest first
  int setAside = 0;

  // True when some bundle of the chain has this draft revision (0 never counts).
  bool knownRevision(int64_t revision) const;
};

// Attributes `entries` (newest first) to the bundles of `chain` at `now`. The attribution
// points into both, which must outlive it.
attribution attribute(const std::vector<policies::SignedBundle>& chain, const std::vector<entry>& entries,
                      clock_point now);

struct Change {
  std::string at, environment, from, to, verdictId;
  int64_t bundle = 0;
  bool unfavorable = false;
  UnixTime instant;
};

// The changes of class among one control's verdicts in one environment, oldest first.
std::vector<Change> changesOf(const std::vector<const attributed*>& verdicts);

struct Period {
  UnixTime from, to, priorFrom;
  int64_t days = 0;
  bool current(UnixTime t) const { return !(t < from) && !(to < t); }
  bool prior(UnixTime t) const { return !(t < priorFrom) && t < from; }
};

Period newPeriod(UnixTime from, UnixTime to);
// From the `from` and `to` query values; the 30 days up to `now` by default.
Result<Period> periodOf(const url::Values& query, UnixTime now);

// The first value of `name` in `query`, or "".
std::string first(const url::Values& query, const std::string& name);

struct VerdictBundle {
  int64_t version = 0;
  std::string digest;
  bool revisionKnown = false;
};

// The bundle of each of `ids` that the attribution at `now` gives one.
std::map<std::string, VerdictBundle> bundlesOf(const std::vector<policies::SignedBundle>& chain,
                                               const std::vector<entry>& entries, const std::set<std::string>& ids,
                                               clock_point now);

// The answers of the analysis and of one control's history, encoded.
using ledgerReader = std::function<Result<ledger>()>;
using regulationsReader = std::function<Result<std::map<std::string, policies::Regulation>>()>;
// `regulations` may be empty: then there are none.
Result<std::string> analyse(clock_point now, const ledgerReader& read, const regulationsReader& regulations,
                            const url::Values& query);
Result<std::string> controlVerdicts(clock_point now, const ledgerReader& read, const std::string& rowId);

// The members of a contract row's definition that answers show; empty when it does not
// decode. `article` is a string as it is, or a number's literal text.
struct definition {
  std::string id, framework, article, title;
};
definition definitionOf(const std::string& text);

// The ledger's reading problems as a list of {file, line, error}.
void writeProblems(json::Writer& w, const std::vector<Problem>& problems);

// The writing of every answer of the area: compact, "<", ">" and "&" kept.
json::WriteOptions answerWriting();

}  // namespace vexa::companion::verdicts
