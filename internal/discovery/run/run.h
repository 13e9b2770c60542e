// A probe run: the probes a selection names, run at most four at once under request and time
// budgets, watched while they work, stoppable by a person through the run's stop file, each
// one's events in the run's event log, each successful one's result in
// `.vexa/discovery/<probe>.json`, and the run record with the result digests at the end.
//
//   auto out = run::Run(ctx, root, declared, approve, nullptr, selection, env);
//   if (out.err) ...;   // the record is written whenever the run got that far
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/model/observation.h"
#include "internal/discovery/model/probe.h"
#include "internal/discovery/run/builtin.h"
#include "internal/discovery/runlog/record.h"
#include "internal/extension/contract.h"

namespace vexa::discovery::run {

// Why the runner ended a probe or the run; their texts reach the run record unchanged.
inline constexpr ErrorId kErrBudgetRequests{"the request budget was reached"};
inline constexpr ErrorId kErrBudgetTime{"the time budget was reached"};
inline constexpr ErrorId kErrStopped{"stopped by a person"};
inline constexpr ErrorId kErrBlocked{"a block signal ended the probe"};
// Refusals of the dispatch.
inline constexpr ErrorId kErrNoProbe{"no probe by that name"};
inline constexpr ErrorId kErrNotApproved{"its command has not been approved to run"};

// Whether a declared probe's program may run.
using Approve = std::function<bool(const model::Probe&)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

struct RunTiming {
  std::chrono::milliseconds tick{1000};
  std::chrono::milliseconds heartbeat{5000};
  std::chrono::milliseconds stuckAfter{60000};
  std::chrono::milliseconds grace{5000};
  std::chrono::milliseconds poll{500};
};

// Does one probe's work in place of the dispatch (tests); the context carries the hooks.
using Dispatch = std::function<Result<BuiltinResult>(
    const model::ProbeContext& probe_ctx, const model::Probe& probe,
    const std::vector<model::Element>& elements)>;

struct RunOptions {
  RunTiming timing;
  int64_t budgetRequests = 1000;
  Dispatch dispatch;
  // Told each probe's name as soon as its work has returned.
  std::function<void(const std::string&)> returned;
};

struct RunOutcome {
  runlog::Record record;  // as far as it was filled
  std::optional<Error> err;
};

RunOutcome Run(const Context& ctx, const std::string& root,
               const std::vector<model::Probe>& declared, const Approve& approved,
               const Clock& clock, const model::Selection& sel, const model::Environment& env);
RunOutcome RunWith(const Context& ctx, const std::string& root,
                   const std::vector<model::Probe>& declared, const Approve& approved,
                   const Clock& clock, const model::Selection& sel, const model::Environment& env,
                   const RunOptions& opts);

// A declared probe's answer as a probe result; its result file holds the answer.
class DeclaredResult : public model::ProbeResult {
 public:
  extension::Result answer;
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

// Runs one probe's work: a declared probe's program through the extension contract (when
// approved), a built-in probe through its registered body.
Result<BuiltinResult> runOne(const model::ProbeContext& probe_ctx, const std::string& root,
                             const std::vector<model::Element>& elements, const Approve& approved,
                             const model::Probe& probe, const model::Selection& sel,
                             const model::Environment& env);

// Writes `.vexa/discovery/<probe>.json`.
Result<void> writeResult(const std::string& root, std::string_view probe,
                         const model::ProbeResult& value);

// The elements a probe's value carries (a surface result's, or a declared probe's elements
// and the elements its findings name).
std::vector<model::Element> elementsOf(const model::ProbeResult* value);

// A run id for `t`: 20250314T091502Z-3fa09c.
Result<std::string> newRunID(std::chrono::system_clock::time_point t);

// `text` with control characters as spaces and invalid UTF-8 replaced, cut to `limit` bytes
// without splitting a character.
std::string clipText(std::string_view text, size_t limit);
// `reason`, then "N failing requests not stored" when `n` is not 0.
std::string withNotStored(std::string_view reason, int64_t n);
std::string budgetMessage(const Error& cause, int64_t budget_requests,
                          std::chrono::nanoseconds budget_time);
// The text of the first of the runner's fixed errors in the chain, else the transport kind.
std::string failureReason(const Error& err);
// The fixed error whose text `text` is: its text reaches the run record unchanged.
Error FixedError(std::string text);

}  // namespace vexa::discovery::run
