// Waits on evaluations and curations: followed like runs, but without JSON lines while
// following; the structured formats get only the final record.
#include "internal/base/format.h"
#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/command/waits.h"
#include "optimize-cli/internal/runview/progress.h"

namespace vexa::optimize::command {

namespace evaluation_waits_detail {

// The end of an evaluation or curation wait: the view of a settled resource and its exit
// status, or the stopped-watching note.
template <typename T, typename View>
Result<void> Settle(Env& env, std::string_view id, const std::optional<T>& last, bool exit_status,
                    const View& view) {
  if (!last || !runview::isTerminalPhase(last->Phase)) {
    return StoppedWatching(env, id, last ? last->Phase : "", exit_status);
  }
  if (!(env.Print.Quiet && !env.Print.Structured())) {
    printer::View text = view ? view(env.Print.Styles, *last) : printer::View{};
    VEXA_CHECK(env.Print.Print(printer::Data::Of(*last), text));
  }
  if (exit_status && (last->Phase == "FAILED" || last->Phase == "CANCELLED")) return ErrSaidSo();
  return Ok();
}

// Follows one resource until a terminal phase; one that has ended already shows nothing.
template <typename T>
Followed<T> Following(
    Env& env,
    const std::function<Result<void>(trainer::Client&, const std::function<bool(T)>&)>& open,
    const std::function<void(follow::Follower&, const T&)>& show) {
  Followed<T> out;
  follow::Follower f(WaitFollower(env));
  trainer::Client c = NotingClient(env, f);
  bool first = true;
  out.err = open(c, [&](T record) {
    out.last = record;
    const bool terminal = runview::isTerminalPhase(record.Phase);
    if (first && terminal) return false;
    first = false;
    show(f, record);
    return !terminal;
  });
  f.Done();
  return out;
}

}  // namespace evaluation_waits_detail

namespace ewd = evaluation_waits_detail;

std::string EvaluationState(const trainer::Evaluation& e) {
  const std::string word = FirstWord(e.Stage);
  if (word.empty() || runview::isTerminalPhase(e.Phase)) return e.Phase;
  return e.Phase + "/" + word;
}

std::string EvaluationMilestone(const trainer::Evaluation& e) {
  if (!e.Progress && !e.Stage.empty()) return e.Phase + "/" + e.Stage;
  std::string key = runview::milestone(e.Phase, e.Progress ? &*e.Progress : nullptr);
  const std::string word = FirstWord(e.Stage);
  if (!word.empty()) key += "/" + word;
  return key;
}

std::string EvaluationLine(const printer::Styles& styles, const trainer::Evaluation& e) {
  std::string line = cells::PhaseColumn(e.Phase, styles);
  const bool terminal = runview::isTerminalPhase(e.Phase);
  const std::string part = runview::progressPart(e.Phase, e.Progress ? &*e.Progress : nullptr);
  if (!part.empty()) {
    line += "  " + part;
    if (!e.Stage.empty() && !terminal) line += "  " + e.Stage;
    return line;
  }
  const std::string queued = runview::queuedLine(e.Scheduling ? &*e.Scheduling : nullptr);
  if (!queued.empty()) return line + "  " + queued;
  if (!e.Stage.empty() && !e.Progress && !terminal) return line + "  " + e.Stage;
  return line;
}

std::string CurationLine(const printer::Styles& styles, const trainer::Curation& c) {
  std::string line = cells::PhaseColumn(c.Phase, styles);
  const std::string part = runview::progressPart(c.Phase, c.Progress ? &*c.Progress : nullptr);
  if (!part.empty()) line += "  " + part;
  return line;
}

Followed<trainer::Evaluation> FollowEvaluation(const Context& ctx, Env& env, std::string_view id) {
  return ewd::Following<trainer::Evaluation>(
      env,
      [&](trainer::Client& c, const std::function<bool(trainer::Evaluation)>& fn) {
        return c.FollowEvaluation(ctx, id, fn);
      },
      [&](follow::Follower& f, const trainer::Evaluation& e) {
        f.Header({{"Evaluation", cells::ShortID(e.EvaluationID)},
                  {"Model", e.ModelID.empty() ? std::string(cells::kDash) : e.ModelID},
                  {"Dataset", cells::ShortID(e.Dataset)}});
        // While grading no instant is given: a grading line starts without a clock.
        if (!e.Stage.starts_with("grading")) {
          const UnixTime at =
              PhaseEnteredAt(e.Timing ? &*e.Timing : nullptr, e.Phase, evaluationFirstPhases);
          if (!cells::Unset(at)) f.Entered(at);
        }
        f.Show(EvaluationState(e), EvaluationMilestone(e), EvaluationLine(env.Progress, e));
      });
}

Followed<trainer::Curation> FollowCuration(const Context& ctx, Env& env, std::string_view id) {
  return ewd::Following<trainer::Curation>(
      env,
      [&](trainer::Client& c, const std::function<bool(trainer::Curation)>& fn) {
        return c.FollowCuration(ctx, id, fn);
      },
      [&](follow::Follower& f, const trainer::Curation& cur) {
        f.Header({{"Curation", cells::ShortID(cur.CurationID)},
                  {"Threshold", Sprintf("%.2f", cur.Threshold)}});
        // No phase-start instant is given: curation lines never carry a clock.
        f.Show(cur.Phase, runview::milestone(cur.Phase, cur.Progress ? &*cur.Progress : nullptr),
               CurationLine(env.Progress, cur));
      });
}

Result<void> WaitForEvaluation(cli::Command& cmd, Env& env, std::string_view id,
                               std::chrono::nanoseconds limit, bool exit_status,
                               const EvaluationView& view) {
  Watching watch(cmd, limit);
  Followed<trainer::Evaluation> got = FollowEvaluation(watch.ctx(), env, id);
  VEXA_CHECK(WaitEnded(watch, got.err, ErrTimeoutWaiting(id, limit)));
  return ewd::Settle(env, id, got.last, exit_status, view);
}

Result<void> WaitForCuration(cli::Command& cmd, Env& env, std::string_view id,
                             std::chrono::nanoseconds limit, bool exit_status,
                             const CurationView& view) {
  Watching watch(cmd, limit);
  Followed<trainer::Curation> got = FollowCuration(watch.ctx(), env, id);
  VEXA_CHECK(WaitEnded(watch, got.err, ErrTimeoutWaiting(id, limit)));
  return ewd::Settle(env, id, got.last, exit_status, view);
}

}  // namespace vexa::optimize::command
