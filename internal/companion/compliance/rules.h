// The rules that decide a control's status at a moment: the signed chain as versions with
// their tenures, refusals and controls (each with the instant from which its form is in
// force and its freshness window), the ledger as per-row observations in a fixed order, the
// evidence and deciding verdict of a control, freshness, and the readings of the compliance
// program whose bundle is in force. Every function is pure.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/timefmt.h"
#include "internal/companion/compliance/windows.h"
#include "internal/companion/policies/policies.h"
#include "internal/companion/verdicts/verdict.h"

namespace vexa::companion::compliance {

// An instant as every compliance answer writes it: RFC 3339 in UTC, up to nine fraction
// digits without trailing zeros.
std::string moment(UnixTime t);

// The rank of an environment in the order documents, pre-production, production; -1 for any
// other.
int environmentRank(const std::string& environment);

struct observation {
  const verdicts::Verdict* v = nullptr;
  ZonedTime at;  // observedAt, with the offset it was written in
};

// The observations of each row id, earliest first; at one instant the gravest conclusion
// comes last, then by verdict id.
class ledger {
 public:
  // Observations from `from` to `to`, both included, in ledger order.
  std::vector<observation> between(const std::string& rowId, UnixTime from, UnixTime to) const;
  std::map<std::string, std::vector<observation>> rows;
};

// The verdicts must outlive the ledger; one whose observedAt does not read is left out.
ledger newLedger(const std::vector<verdicts::Verdict>& verdicts);

struct control {
  const policies::ContractRow* row = nullptr;
  UnixTime since;  // from when this form of the row is in force
  std::optional<window> declared;
  std::shared_ptr<const std::vector<policies::Tenure>> refusedSpans;
};

struct version {
  const policies::SignedBundle* bundle = nullptr;
  std::vector<control> controls;
  std::string refused;
  bool unlisted = false;
  std::optional<policies::Tenure> tenure;

  // The first control of this row id, or null.
  const control* find(const std::string& rowId) const;
};

struct chain {
  std::vector<version> versions;
  // The version in force at `t`, or null.
  const version* inForce(UnixTime t) const;
  // The tenures of the refused versions, each reaching out to its bundle's signing time.
  std::vector<policies::Tenure> refusedSpans() const;
  // Sets the refusals, the unlisted flags and every control's refused spans; called once,
  // right after newChain.
  void refusing();
};

// The bundles must outlive the chain.
chain newChain(const std::vector<policies::SignedBundle>& bundles, std::chrono::system_clock::time_point now);

struct status {
  std::string status;  // satisfied, failing, unresolved, stale, no-evidence or waived
  std::optional<observation> decider;
  window applied;
  std::string source;  // "control" or "default"
  UnixTime freshUntil;
};

std::vector<observation> evidence(const control& c, const ledger& l, UnixTime t);
status statusAt(const control& c, const ledger& l, UnixTime t);

struct Exception {
  std::string id, expires, signedWith, acceptedBy;
  UnixTime acceptedAt;
};

// A program record's reading of a row: "exception", "no-evidence-source", "expired" or "".
std::pair<std::string, std::optional<Exception>> reading(const policies::ProgramRecord& record,
                                                         const std::string& rowId, const std::string& status,
                                                         UnixTime t);
// The status after the reading of the version's program, the reading and its exception.
std::tuple<status, std::string, std::optional<Exception>> programStatus(const version& v, const control& c, status st,
                                                                        UnixTime t);

}  // namespace vexa::companion::compliance
