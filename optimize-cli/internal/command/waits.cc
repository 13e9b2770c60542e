// The watch context, how a wait ended, the JSON lines of a wait, and the run and pipeline
// follows. The event handlers run one at a time on the command's thread inside the stream
// reading; only the follower is shared with other threads (its spinner), behind its own mutex.
#include "optimize-cli/internal/command/waits.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/process/signals.h"
#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/client/http.h"
#include "optimize-cli/internal/follow/follow.h"
#include "optimize-cli/internal/retry/retry.h"
#include "optimize-cli/internal/runview/detail.h"
#include "optimize-cli/internal/runview/pipeline.h"
#include "optimize-cli/internal/runview/progress.h"
#include "optimize-cli/term/term.h"

namespace vexa::optimize::command {

namespace waits_detail {

bool JSONFormat(const Env& env) {
  return env.Print.Format == printer::Format::kJSON ||
         env.Print.Format == printer::Format::kJSONCompact;
}

void WriteLine(Env& env, const std::string& line) {
  if (env.Print.Out == nullptr) return;
  *env.Print.Out << line << '\n';
  env.Print.Out->flush();
}

int64_t NowMillis() {
  const UnixTime now = cells::Now();
  return now.seconds * 1000 + now.nanos / 1'000'000;
}

// The run with `progress` in place of its own.
trainer::Run WithProgress(const trainer::Run& run, const std::optional<trainer::Progress>& p) {
  trainer::Run out = run;
  out.Progress = p;
  return out;
}

// Readings an event that only moves the counts leaves out are carried over from the last one
// with the same unit.
void CarryReadings(std::optional<trainer::Progress>& progress,
                   const std::optional<trainer::Progress>& last) {
  if (!progress || progress->Loss || progress->Reward) return;
  if (!last || last->Unit != progress->Unit) return;
  progress->Loss = last->Loss;
  progress->Reward = last->Reward;
  progress->PreferenceAccuracy = last->PreferenceAccuracy;
  progress->PreferenceMargin = last->PreferenceMargin;
  progress->ValidationLoss = last->ValidationLoss;
  progress->ValidationAccuracy = last->ValidationAccuracy;
}

}  // namespace waits_detail

namespace wd = waits_detail;

Error ErrSaidSo() { return Error(kErrSaidSo); }

// The process's own error stream is written with write(2); any other stream (a test's buffer)
// through the stream.
follow::Options WaitFollower(const Env& env) {
  std::ostream* err = env.Print.Err;
  const bool standard = err == &std::cerr || err == &std::clog;
  return follow::Options{.fd = standard ? 2 : -1,
                         .stream = err,
                         .interactive = env.LiveProgress && !env.Print.Quiet,
                         .quiet = env.Print.Quiet,
                         .width = err != nullptr ? term::Width(*err) : 0};
}

trainer::Client NotingClient(const Env& env, follow::Follower& f) {
  trainer::Client c = env.Trainer;
  c.Note = [&f](std::string_view text) { f.Note(text); };
  return c;
}

std::string FirstWord(std::string_view stage) {
  return std::string(stage.substr(0, stage.find(' ')));
}

Watching::Watching(cli::Command& cmd, std::chrono::nanoseconds limit)
    : ctx_(Context::Background()) {
  auto [child, cancel] = WithCancel(cmd.Context());
  cancel_ = cancel;
  auto [interrupted, stop_signals] = process::SignalContext();
  stop_signals_ = stop_signals;
  link_ = interrupted.OnDone([cancel = cancel] { cancel(); });
  ctx_ = child;
  if (limit.count() > 0) {
    auto [timed, cancel_deadline] = WithTimeout(child, limit);
    ctx_ = timed;
    cancel_deadline_ = cancel_deadline;
  }
}

Watching::~Watching() { Stop(); }

void Watching::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (cancel_deadline_) cancel_deadline_();
  // Unlinked first, so that giving the signals back does not end the wait's context twice.
  link_ = Context::Registration();
  stop_signals_();
  cancel_();
}

bool Watching::DeadlinePassed() const {
  std::optional<Error> err = ctx_.Err();
  return err && Is(*err, kErrDeadlineExceeded);
}

Result<void> WaitEnded(const Watching& watch, const Result<void>& followed, const Error& timeout) {
  if (followed.ok() || !watch.ctx().Done()) return followed;
  if (watch.DeadlinePassed()) return timeout;
  return Ok();
}

Error ErrTimeoutWaiting(std::string_view id, std::chrono::nanoseconds limit) {
  return Errorf("timed out waiting for %s after %s; execution continues in the background", id,
                FormatDuration(limit));
}

Result<void> StoppedWatching(Env& env, std::string_view id, std::string_view phase,
                             bool exit_status) {
  env.Print.Note("Stopped watching %s in phase %s; execution continues in the background.", id,
                 phase.empty() ? cells::kDash : phase);
  if (exit_status) return ErrSaidSo();
  return Ok();
}

Result<void> ReadBeforeWait(cli::Command& cmd, Env& env, std::chrono::nanoseconds limit,
                            std::string_view service, const std::function<Result<void>()>& read,
                            std::chrono::nanoseconds* spent) {
  const auto start = std::chrono::steady_clock::now();
  Watching watch(cmd, limit);
  retry::Waiter waiter = retry::New(retry::Policy{}, std::string(service));
  waiter.note = [&env](std::string_view text) { env.Print.Note("%s", text); };
  Result<void> r = waiter.Do(watch.ctx(), read);
  if (spent != nullptr) *spent = std::chrono::steady_clock::now() - start;
  if (r.ok() || !watch.ctx().Done()) return r;
  if (watch.DeadlinePassed()) return Error(kErrWaitDeadline);
  return Error(kErrStoppedWatching);
}

UnixTime PhaseEnteredAt(const trainer::Timing* timing, std::string_view phase,
                        std::span<const std::string_view> first) {
  const UnixTime zero = ZonedTime{}.instant;
  if (timing == nullptr || !timing->PhaseEnteredAt) return zero;
  const UnixTime entered = timing->PhaseEnteredAt->instant;
  if (entered != timing->StartedAt.instant) return entered;
  return std::find(first.begin(), first.end(), phase) != first.end() ? entered : zero;
}

bool RunSettled(const trainer::Run& run) {
  if (runview::isTerminalPhase(run.Phase)) return true;
  return run.Phase == "PAUSED" && run.Pause && run.Pause->AtStep.has_value();
}

WaitEvent RunWaitEvent(const trainer::Progress* progress, bool settled, const trainer::Run& run) {
  WaitEvent e;
  e.ts = wd::NowMillis();
  e.phase = run.Phase;
  e.stage = run.Stage;
  e.observedStep = run.ObservedStep;
  e.savedStep = run.SavedStep;
  if (run.Pause) e.pause = run.Pause->Lifecycle;
  if (progress != nullptr) {
    e.done = progress->Done;
    e.total = progress->Total;
    e.unit = progress->Unit;
    e.loss = progress->Loss;
    e.reward = progress->Reward;
  }
  e.terminal = settled;
  if (settled) {
    e.failureReason = run.FailureReason;
    e.smokeVerdict = run.SmokeVerdict;
  }
  return e;
}

Result<std::string> EncodeWaitEvent(const WaitEvent& e) {
  json::Writer w;
  w.BeginObject();
  w.Key("ts").Int(e.ts);
  w.Key("phase").String(e.phase);
  auto text = [&w](std::string_view key, const std::string& v) {
    if (!v.empty()) w.Key(key).String(v);
  };
  auto whole = [&w](std::string_view key, int64_t v) {
    if (v != 0) w.Key(key).Int(v);
  };
  text("stage", e.stage);
  whole("done", e.done);
  whole("total", e.total);
  text("unit", e.unit);
  if (e.loss) w.Key("loss").Double(*e.loss);
  if (e.reward) w.Key("reward").Double(*e.reward);
  if (e.terminal) w.Key("terminal").Bool(true);
  whole("observedStep", e.observedStep);
  if (e.savedStep) w.Key("savedStep").Int(*e.savedStep);
  text("pause", e.pause);
  text("failureReason", e.failureReason);
  text("gateOutcome", e.gateOutcome);
  text("gateReason", e.gateReason);
  if (e.smokeVerdict) {
    w.Key("smokeVerdict").BeginObject();
    w.Key("passed").Bool(e.smokeVerdict->Passed);
    w.Key("finding").String(e.smokeVerdict->Finding);
    text("detail", e.smokeVerdict->Detail);
    w.EndObject();
  }
  w.EndObject();
  return w.Finish();
}

void EmitWaitEvent(Env& env, const WaitEvent& event) {
  if (!wd::JSONFormat(env) || (env.Print.Quiet && !event.terminal)) return;
  auto line = EncodeWaitEvent(event);
  if (line.ok()) wd::WriteLine(env, line.value());
}

void EmitPipelineSnapshot(Env& env, const trainer::Pipeline& pipeline) {
  if (!wd::JSONFormat(env)) return;
  if (env.Print.Quiet && !runview::isTerminalPhase(pipeline.Phase)) return;
  auto line = client::EncodeBody(pipeline);
  if (line.ok()) wd::WriteLine(env, line.value());
}

namespace waits_detail {

// The run of the pipeline's current stage, when there is one.
const trainer::StageRun* CurrentRun(const trainer::Pipeline& p) {
  if (p.CurrentStage < 0 || p.CurrentStage >= static_cast<int64_t>(p.Stages.size())) {
    return nullptr;
  }
  const auto& run = p.Stages[static_cast<size_t>(p.CurrentStage)].Run;
  return run ? &*run : nullptr;
}

}  // namespace waits_detail

std::string PipelineState(const trainer::Pipeline& p) {
  std::string state = Sprintf("%s/%d", p.Phase, p.CurrentStage);
  if (const trainer::StageRun* run = wd::CurrentRun(p)) state += "/" + run->Phase;
  return state;
}

std::string PipelineMilestone(const trainer::Pipeline& p) {
  const std::string state = PipelineState(p);
  const trainer::StageRun* run = wd::CurrentRun(p);
  if (run == nullptr) return state;
  if (run->Progress && run->Progress->Total > 0) {
    std::string key = runview::milestone(state, &*run->Progress);
    const std::string word = FirstWord(run->Stage);
    if (run->Phase == "EVALUATING" && !word.empty()) key += "/" + word;
    return key;
  }
  if (run->Progress) return state;
  if (!run->Stage.empty()) return state + "/" + run->Stage;
  return state;
}

std::string StageNames(const trainer::Pipeline& p) {
  std::string out;
  for (const auto& stage : p.Stages) {
    if (!out.empty()) out += " \u2192 ";
    out += stage.Name;
  }
  return out;
}

Followed<trainer::Run> FollowRun(const Context& ctx, Env& env, std::string_view id) {
  Followed<trainer::Run> out;
  follow::Follower f(WaitFollower(env));
  trainer::Client c = NotingClient(env, f);
  std::optional<trainer::Run> shown;
  std::optional<trainer::Progress> last_progress;
  bool first = true;
  out.err = c.FollowRun(ctx, id, [&](trainer::Run run) {
    wd::CarryReadings(run.Progress, last_progress);
    if (run.Progress) last_progress = run.Progress;
    out.last = run;
    const bool settled = RunSettled(run);
    if (!(first && settled)) {
      trainer::Run to_show = run;
      if (run.Progress || settled) to_show.Progress = last_progress;
      // The training line is redrawn with the final count before the next state settles it.
      if (shown && shown->Phase == "TRAINING" && to_show.Phase != "TRAINING" && shown->Progress &&
          to_show.Progress && shown->Progress->Unit == to_show.Progress->Unit &&
          shown->Progress->Done < to_show.Progress->Done) {
        const trainer::Run caught_up = wd::WithProgress(*shown, to_show.Progress);
        f.Show("TRAINING", runview::runMilestone(caught_up),
               runview::runLine(env.Progress, caught_up));
      }
      shown = to_show;
      std::vector<std::pair<std::string, std::string>> header = {
          {"Run", cells::ShortID(run.RunID)},
          {"Project",
           !run.ProjectName.empty() ? run.ProjectName : cells::ShortID(run.ProjectID)},
          {"Base model", run.BaseModel},
          {"Dataset", cells::ShortID(run.Dataset)},
      };
      if (!run.Smoke) header.emplace_back("Model", runview::modelLine(env.Print.Styles, run));
      f.Header(header);
      if (run.Timing && run.Timing->PhaseEnteredAt) f.Entered(run.Timing->PhaseEnteredAt->instant);
      f.Show(to_show.Phase, runview::runMilestone(to_show), runview::runLine(env.Progress, to_show));
    }
    first = false;
    const trainer::Progress* p = run.Progress ? &*run.Progress
                                 : settled && last_progress ? &*last_progress
                                                            : nullptr;
    EmitWaitEvent(env, RunWaitEvent(p, settled, run));
    return !settled;
  });
  f.Done();
  if (out.last && !out.last->Progress) out.last->Progress = last_progress;
  return out;
}

Followed<trainer::Pipeline> FollowPipeline(const Context& ctx, Env& env, std::string_view id) {
  Followed<trainer::Pipeline> out;
  follow::Follower f(WaitFollower(env));
  trainer::Client c = NotingClient(env, f);
  bool first = true;
  int64_t noted = 0;
  out.err = c.FollowPipeline(ctx, id, [&](trainer::Pipeline p) {
    out.last = p;
    const bool terminal = runview::isTerminalPhase(p.Phase);
    if (first && terminal) {
      EmitPipelineSnapshot(env, p);
      return false;
    }
    first = false;
    f.Header({{"Pipeline", cells::ShortID(p.PipelineID)}, {"Stages", StageNames(p)}});
    if (!terminal) {
      const int64_t stages = static_cast<int64_t>(p.Stages.size());
      while (noted < p.CurrentStage && noted < stages) {
        const trainer::Stage& stage = p.Stages[static_cast<size_t>(noted)];
        f.Note(Sprintf("%s  %s", stage.Name, runview::stageLine(env.Progress, stage)));
        ++noted;
      }
    }
    f.Show(PipelineState(p), PipelineMilestone(p), runview::pipelineLine(env.Progress, p));
    EmitPipelineSnapshot(env, p);
    return !terminal;
  });
  f.Done();
  return out;
}

Result<void> WaitFor(cli::Command& cmd, Env& env, std::string_view id, bool pipeline,
                     std::chrono::nanoseconds limit, bool exit_status) {
  Watching watch(cmd, limit);
  const Error timeout = ErrTimeoutWaiting(id, limit);
  const bool show = !(env.Print.Quiet && !env.Print.Structured());
  if (pipeline) {
    Followed<trainer::Pipeline> got = FollowPipeline(watch.ctx(), env, id);
    VEXA_CHECK(WaitEnded(watch, got.err, timeout));
    if (!got.last || !runview::isTerminalPhase(got.last->Phase)) {
      return StoppedWatching(env, id, got.last ? got.last->Phase : "", exit_status);
    }
    const trainer::Pipeline& p = *got.last;
    if (show) {
      VEXA_CHECK(env.Print.Print(printer::Data::Of(p),
                                 printer::Fields{runview::pipelineFields(env.Print.Styles, p)}));
    }
    if (exit_status && (p.Phase == "FAILED" || p.Phase == "CANCELLED")) return ErrSaidSo();
    return Ok();
  }
  Followed<trainer::Run> got = FollowRun(watch.ctx(), env, id);
  VEXA_CHECK(WaitEnded(watch, got.err, timeout));
  if (!got.last || !RunSettled(*got.last)) {
    return StoppedWatching(env, id, got.last ? got.last->Phase : "", exit_status);
  }
  const trainer::Run& run = *got.last;
  if (show) {
    VEXA_CHECK(env.Print.Print(
        printer::Data::Of(run),
        printer::Sections{runview::runSections(env.Print.Wide(), env.Print.Styles, run)}));
  }
  const bool failed = run.Phase == "FAILED" || run.Phase == "CANCELLED" ||
                      (run.SmokeVerdict && !run.SmokeVerdict->Passed);
  if (exit_status && failed) return ErrSaidSo();
  return Ok();
}

}  // namespace vexa::optimize::command
