// Waiting on long work of the training service: runs, pipelines, evaluations and curations
// followed through their event streams until they settle, their progress shown by the
// follower on the error stream, one JSON line per run event (or one pipeline snapshot) in the
// JSON formats, and the final view at the end. Ctrl-C and a deadline end only the watching:
// the work carries on in the background.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "optimize-cli/internal/command/command.h"
#include "optimize-cli/internal/follow/follow.h"
#include "optimize-cli/internal/printer/printer.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::command {

inline constexpr ErrorId kErrStoppedWatching{"stopped watching"};
inline constexpr ErrorId kErrWaitDeadline{"the wait's deadline passed"};
// The output has already told the failure: the command only ends with a failure status.
inline constexpr ErrorId kErrSaidSo{""};
Error ErrSaidSo();

// Phases an evaluation can begin in.
inline constexpr std::string_view evaluationFirstPhases[] = {"AWAITING_CAPACITY",
                                                             "AWAITING_BASE_MODEL"};

// The context of one wait: a child of the command's context that Ctrl-C ends instead of the
// process, with a deadline when the limit is above 0. Destroying it (or Stop) releases the
// deadline and gives Ctrl-C back, on every way out.
class Watching {
 public:
  Watching(cli::Command& cmd, std::chrono::nanoseconds limit);
  ~Watching();
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

  const Context& ctx() const { return ctx_; }
  // The deadline ended the wait.
  bool DeadlinePassed() const;
  void Stop();

 private:
  Context ctx_;
  std::function<void()> stop_signals_;
  std::function<void()> cancel_;
  std::function<void()> cancel_deadline_;
  Context::Registration link_;
  bool stopped_ = false;
};

// The error a wait reports: the follow's own while the wait is live, the time-out once the
// deadline passed, none after an interrupt (the caller then says it stopped watching).
Result<void> WaitEnded(const Watching& watch, const Result<void>& followed, const Error& timeout);
// "timed out waiting for ID after 10m0s; execution continues in the background"
Error ErrTimeoutWaiting(std::string_view id, std::chrono::nanoseconds limit);
// Notes that the watching stopped; with the exit-status switch the command then fails.
Result<void> StoppedWatching(Env& env, std::string_view id, std::string_view phase,
                             bool exit_status);
// One read retried under the read rules inside a wait of `limit`; an interrupt gives
// kErrStoppedWatching, the deadline kErrWaitDeadline. `spent` receives the time it took.
Result<void> ReadBeforeWait(cli::Command& cmd, Env& env, std::chrono::nanoseconds limit,
                            std::string_view service, const std::function<Result<void>()>& read,
                            std::chrono::nanoseconds* spent = nullptr);

// When the resource entered its phase; the zero instant when the timing gives none to use. An
// instant equal to the start counts only in a phase from `first` (where entering the phase
// and starting coincide).
UnixTime PhaseEnteredAt(const trainer::Timing* timing, std::string_view phase,
                        std::span<const std::string_view> first);

// The follower of a wait: on the printer's error stream, live when progress may be redrawn.
follow::Options WaitFollower(const Env& env);
// A copy of the training client whose retry notes go to the follower, above its live line.
trainer::Client NotingClient(const Env& env, follow::Follower& f);
// The first word of a stage text: up to its first blank.
std::string FirstWord(std::string_view stage);

// A run counts as settled when it no longer changes, or is paused at a step.
bool RunSettled(const trainer::Run& run);

// One JSON line of a run event.
struct WaitEvent {
  int64_t ts = 0;
  std::string phase, stage;
  int64_t done = 0, total = 0;
  std::string unit;
  std::optional<double> loss, reward;
  bool terminal = false;
  int64_t observedStep = 0;
  std::optional<int64_t> savedStep;
  std::string pause, failureReason, gateOutcome, gateReason;
  std::optional<trainer::SmokeVerdict> smokeVerdict;
};
WaitEvent RunWaitEvent(const trainer::Progress* progress, bool settled, const trainer::Run& run);
// The event compactly, keys in their order; an error when a number cannot be written.
Result<std::string> EncodeWaitEvent(const WaitEvent& event);
// Writes the line on the output in the JSON formats (under --quiet only a settled one).
void EmitWaitEvent(Env& env, const WaitEvent& event);
// Writes the whole pipeline as one line, likewise.
void EmitPipelineSnapshot(Env& env, const trainer::Pipeline& pipeline);

// "RUNNING/1", "RUNNING/1/TRAINING".
std::string PipelineState(const trainer::Pipeline& pipeline);
std::string PipelineMilestone(const trainer::Pipeline& pipeline);
// "prepare → train → evaluate".
std::string StageNames(const trainer::Pipeline& pipeline);

// What a follow saw last, and how it ended.
template <typename T>
struct Followed {
  std::optional<T> last;
  Result<void> err = Ok();
};
Followed<trainer::Run> FollowRun(const Context& ctx, Env& env, std::string_view id);
Followed<trainer::Pipeline> FollowPipeline(const Context& ctx, Env& env, std::string_view id);
// Follows a run (or a pipeline) until it settles, then prints its view; `limit` 0 or less is
// none. With `exit_status` a failed, cancelled or failed-smoke end fails the command.
Result<void> WaitFor(cli::Command& cmd, Env& env, std::string_view id, bool pipeline,
                     std::chrono::nanoseconds limit, bool exit_status);

// The state key: the phase, with the first word of the stage text while moving.
std::string EvaluationState(const trainer::Evaluation& evaluation);
std::string EvaluationMilestone(const trainer::Evaluation& evaluation);
std::string EvaluationLine(const printer::Styles& styles, const trainer::Evaluation& evaluation);
std::string CurationLine(const printer::Styles& styles, const trainer::Curation& curation);
Followed<trainer::Evaluation> FollowEvaluation(const Context& ctx, Env& env, std::string_view id);
Followed<trainer::Curation> FollowCuration(const Context& ctx, Env& env, std::string_view id);

// The text view of a settled resource, given by the command that waits.
using EvaluationView =
    std::function<printer::View(const printer::Styles&, const trainer::Evaluation&)>;
using CurationView = std::function<printer::View(const printer::Styles&, const trainer::Curation&)>;
Result<void> WaitForEvaluation(cli::Command& cmd, Env& env, std::string_view id,
                               std::chrono::nanoseconds limit, bool exit_status,
                               const EvaluationView& view);
Result<void> WaitForCuration(cli::Command& cmd, Env& env, std::string_view id,
                             std::chrono::nanoseconds limit, bool exit_status,
                             const CurationView& view);

}  // namespace vexa::optimize::command
