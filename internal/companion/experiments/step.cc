// The handlers of every action, their guards in the order they are checked, and the shared
// routines that open, close and skip stage records.
#include "internal/companion/experiments/step.h"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>

#include "internal/base/format.h"

namespace vexa::companion::experiments {

const std::vector<std::string>& UserActions() {
  static const std::vector<std::string> actions = {
      "evaluate", "shadow", "promote-direct", "canary", "advance", "pause", "resume",
      "rollback", "exclude", "continue", "promote", "extend", "close"};
  return actions;
}

namespace {

using Refused = std::optional<Error>;

struct Ctx {
  const StepFacts& facts;
  Time now;
  const Action& action;
  Experiment& x;
  std::vector<Effect>& effects;

  Effect& Emit(std::string kind) {
    Effect& e = effects.emplace_back();
    e.kind = std::move(kind);
    return e;
  }
};

bool OneOf(const std::string& v, std::initializer_list<const char*> set) {
  for (const char* s : set) {
    if (v == s) return true;
  }
  return false;
}

Refused StateIs(const Experiment& x, std::initializer_list<const char*> states) {
  if (OneOf(x.state, states)) return std::nullopt;
  return Refusal(Sprintf("the experiment is %s", x.state));
}

Refused StageIs(const Experiment& x, std::initializer_list<const char*> stages,
                std::string_view format = "not available in %s") {
  if (OneOf(x.stage, stages)) return std::nullopt;
  return Refusal(Sprintf(format, x.stage));
}

void CloseStage(Ctx& c, std::string_view stage, std::string ended) {
  for (auto it = c.x.stages.rbegin(); it != c.x.stages.rend(); ++it) {
    if (it->stage == stage && !it->to && !it->skipped) {
      it->to = c.now;
      it->ended = std::move(ended);
      return;
    }
  }
}

void OpenStage(Ctx& c, std::string stage) {
  StageRecord& r = c.x.stages.emplace_back();
  r.stage = std::move(stage);
  r.from = c.now;
}

void SkipStage(Ctx& c, std::string stage) {
  StageRecord& r = c.x.stages.emplace_back();
  r.stage = std::move(stage);
  r.from = c.now;
  r.to = c.now;
  r.ended = "Skipped";
  r.skipped = true;
}

void LeaveEvaluate(Ctx& c) {
  if (c.x.stage == "evaluate") CloseStage(c, "evaluate", "Replayed");
  else SkipStage(c, "evaluate");
}

Refused BeforeLive(const Ctx& c) {
  const Experiment& x = c.x;
  if (!(x.state == "draft" || (x.state == "running" && x.stage == "evaluate"))) {
    return Refusal(Sprintf("only a draft or an evaluation can go on, and this is %s in %s",
                           x.state, x.stage));
  }
  if (!x.breach) return Refusal("choose what happens when a limit is crossed first");
  if (!c.facts.NeedsMet) return Refusal("the technique's needs are not all met");
  return std::nullopt;
}

int64_t PolicyBefore(const Experiment& x) {
  return x.policyVersions.before ? *x.policyVersions.before : x.baseline.policyVersion;
}

void Promote(Ctx& c) {
  int64_t before = PolicyBefore(c.x);
  c.x.policyVersions.before = before;
  c.x.policyVersions.promoted = before + 1;
  c.x.state = "running";
  c.x.stage = "watch";
  c.x.run.frozen = false;
  c.x.closesAt = c.now + std::chrono::hours(24) * c.x.watchDays;
  OpenStage(c, "watch");
}

void Abandon(Ctx& c, const std::string& text) {
  CloseStage(c, c.x.stage, "Rolled back");
  int64_t before = PolicyBefore(c.x);
  c.x.state = "rolled-back";
  c.x.run.frozen = false;
  c.Emit("policy-rollback").version = before;
  c.Emit("change-rolled-back").reason = text;
}

void ResolveHolds(Ctx& c, const char* word) {
  for (auto& h : c.x.holds) {
    if (!h.resolution) h.resolution = word;
  }
}

double RampAt(const Experiment& x, int64_t step) {
  if (x.ramp.empty()) return 0;
  if (step < 0) step = 0;
  if (static_cast<size_t>(step) >= x.ramp.size()) return x.ramp.back();
  return x.ramp[static_cast<size_t>(step)];
}

void RestoreAfterHoldAll(Ctx& c) {
  if (c.x.holds.empty() || c.x.holds.back().choice != "hold-all") return;
  if (c.x.stage == "canary") c.Emit("policy-canary").share = RampAt(c.x, c.x.run.step);
  else c.Emit("policy-shadow").share = c.x.shadowShare;
}

// The shortest decimal text that reads back as the same number, in exponent form below
// 1e-4 and from 1e21 on ("%v" of a float).
std::string Shortest(double v) { return Sprintf("%v", v); }

bool HasSegment(const std::vector<Segment>& list, const Segment& s) {
  for (const auto& e : list) {
    if (e.header == s.header && e.value == s.value) return true;
  }
  return false;
}

Refused Evaluate(Ctx& c) {
  if (c.x.state != "draft") return Refusal("evaluation starts from a draft");
  if (!c.facts.Captured) return Refusal("no captured traffic to replay");
  c.x.state = "running";
  c.x.stage = "evaluate";
  OpenStage(c, "evaluate");
  c.Emit("replay-start");
  return std::nullopt;
}

Refused Shadow(Ctx& c) {
  if (auto r = BeforeLive(c)) return r;
  if (c.facts.Projected > c.x.budget) {
    return Refusal(Sprintf("the shadow would cost $%.2f, over the $%.2f budget",
                           c.facts.Projected, c.x.budget));
  }
  LeaveEvaluate(c);
  c.x.state = "running";
  c.x.stage = "shadow";
  OpenStage(c, "shadow");
  c.Emit("policy-shadow").share = c.x.shadowShare;
  c.Emit("change-proposed");
  c.Emit("change-stage").reason = "shadow";
  return std::nullopt;
}

Refused PromoteDirect(Ctx& c) {
  if (auto r = BeforeLive(c)) return r;
  if (!c.action.Confirm) return Refusal("promoting directly needs confirmation");
  LeaveEvaluate(c);
  SkipStage(c, "shadow");
  SkipStage(c, "canary");
  SkipStage(c, "decide");
  c.x.direct = true;
  Promote(c);
  Effect& fleet = c.Emit("policy-fleet");
  fleet.share = 100;
  fleet.version = c.x.policyVersions.promoted;
  c.Emit("change-approved");
  c.Emit("change-live");
  return std::nullopt;
}

Refused Canary(Ctx& c) {
  if (auto r = StateIs(c.x, {"running"})) return r;
  if (auto r = StageIs(c.x, {"shadow"}, "canary follows shadow, and this is %s")) return r;
  if (c.x.ramp.empty()) return Refusal("the ramp has no steps");
  if (!c.action.Confirm) return Refusal("starting the canary needs confirmation");
  if (c.facts.Graded < c.x.minSample) {
    return Refusal(Sprintf("%d of %d calls graded", c.facts.Graded, c.x.minSample));
  }
  if (!c.facts.LimitsHold) return Refusal("a limit is crossed");
  CloseStage(c, "shadow", Sprintf("Graded %d calls", c.facts.Graded));
  c.x.stage = "canary";
  c.x.run.step = 0;
  c.x.run.steps = {ShareAt{c.now, c.x.ramp.front()}};
  OpenStage(c, "canary");
  c.Emit("policy-canary").share = c.x.ramp.front();
  c.Emit("change-stage").reason = "canary";
  return std::nullopt;
}

Refused Advance(Ctx& c) {
  const Action& a = c.action;
  if (auto r = StateIs(c.x, {"running"})) return r;
  if (auto r = StageIs(c.x, {"canary"}, "only a canary advances, and this is %s")) return r;
  if (c.x.advance == "auto" && !a.Automatic) {
    return Refusal("this experiment advances by itself");
  }
  if (c.x.advance != "auto" && a.Automatic) {
    return Refusal("this experiment advances when its owner says");
  }
  if (!a.Automatic && !a.Confirm) return Refusal("advancing needs confirmation");
  if (c.facts.StepGraded < c.x.minSample) {
    return Refusal(Sprintf("%d of %d calls graded at this step", c.facts.StepGraded,
                           c.x.minSample));
  }
  if (!c.facts.LimitsHold) return Refusal("a limit is crossed");
  if (c.x.run.step + 1 < static_cast<int64_t>(c.x.ramp.size())) {
    ++c.x.run.step;
    double share = RampAt(c.x, c.x.run.step);
    c.x.run.steps.push_back(ShareAt{c.now, share});
    c.Emit("policy-canary").share = share;
    return std::nullopt;
  }
  CloseStage(c, "canary", "Reached " + Shortest(RampAt(c.x, c.x.run.step)) + "%");
  c.x.stage = "decide";
  OpenStage(c, "decide");
  return std::nullopt;
}

Refused Pause(Ctx& c) {
  if (auto r = StateIs(c.x, {"running"})) return r;
  if (auto r = StageIs(c.x, {"shadow", "canary", "decide"})) return r;
  c.x.state = "paused";
  c.x.run.frozen = true;
  c.Emit("plan-freeze");
  return std::nullopt;
}

Refused Resume(Ctx& c) {
  if (auto r = StateIs(c.x, {"paused"})) return r;
  if (!c.action.Confirm) return Refusal("resuming needs confirmation");
  c.x.state = "running";
  c.x.run.frozen = false;
  c.Emit("plan-unfreeze");
  return std::nullopt;
}

Refused Rollback(Ctx& c) {
  if (auto r = StateIs(c.x, {"running", "held", "paused"})) return r;
  ResolveHolds(c, "rolled-back");
  Abandon(c, c.action.Reason);
  return std::nullopt;
}

Refused Exclude(Ctx& c) {
  if (auto r = StateIs(c.x, {"held"})) return r;
  if (!c.action.Segment || c.action.Segment->Zero()) {
    return Refusal("name the segment to exclude");
  }
  if (!c.action.Confirm) return Refusal("excluding a segment needs confirmation");
  const Segment& s = *c.action.Segment;
  if (!HasSegment(c.x.scope.excluded, s)) {
    c.x.scope.excluded.push_back(s);
    c.Emit("plan-exclude").segment = s;
  }
  ResolveHolds(c, "excluded");
  c.x.state = "running";
  c.x.run.frozen = false;
  RestoreAfterHoldAll(c);
  c.Emit("plan-unfreeze");
  return std::nullopt;
}

Refused Continue(Ctx& c) {
  if (auto r = StateIs(c.x, {"held"})) return r;
  if (c.action.Reason.empty()) return Refusal("continuing past a crossed limit needs a reason");
  if (!c.action.Confirm) return Refusal("continuing needs confirmation");
  ResolveHolds(c, "continued");
  c.x.state = "running";
  c.x.run.frozen = false;
  RestoreAfterHoldAll(c);
  c.Emit("plan-unfreeze");
  c.Emit("change-reason").reason = c.action.Reason;
  return std::nullopt;
}

Refused PromoteAction(Ctx& c) {
  if (auto r = StateIs(c.x, {"running"})) return r;
  if (auto r = StageIs(c.x, {"decide"}, "promotion is decided after the canary, and this is %s")) {
    return r;
  }
  if (!c.action.Confirm) return Refusal("promoting needs confirmation");
  CloseStage(c, "decide", "Promoted");
  Promote(c);
  Effect& fleet = c.Emit("policy-fleet");
  fleet.share = 100;
  fleet.version = c.x.policyVersions.promoted;
  c.Emit("change-live");
  return std::nullopt;
}

Refused Extend(Ctx& c) {
  if (auto r = StateIs(c.x, {"running"})) return r;
  if (auto r = StageIs(c.x, {"decide"}, "a canary is extended from its decision, and this is %s")) {
    return r;
  }
  CloseStage(c, "decide", "Canary extended");
  // Half again, saturating: a hand-edited sample size must not overflow.
  int64_t n = c.x.minSample, half = n / 2;
  if (half > 0 && n > std::numeric_limits<int64_t>::max() - half) {
    c.x.minSample = std::numeric_limits<int64_t>::max();
  } else if (half < 0 && n < std::numeric_limits<int64_t>::min() - half) {
    c.x.minSample = std::numeric_limits<int64_t>::min();
  } else {
    c.x.minSample = n + half;
  }
  c.x.stage = "canary";
  OpenStage(c, "canary");
  return std::nullopt;
}

Refused CloseGuards(const Ctx& c) {
  if (auto r = StateIs(c.x, {"running"})) return r;
  return StageIs(c.x, {"watch"}, "only a watch closes, and this is %s");
}

// Ends the watch: `ended` closes its record, `how` says in the run how it ended.
Refused EndWatch(Ctx& c, std::string ended, std::string how) {
  if (auto r = CloseGuards(c)) return r;
  CloseStage(c, "watch", std::move(ended));
  c.x.state = "closed";
  c.x.run.ended = std::move(how);
  c.Emit("change-realized");
  return std::nullopt;
}

Refused Close(Ctx& c) { return EndWatch(c, "Closed", "closed"); }

Refused WatchElapsed(Ctx& c) {
  if (!c.x.closesAt || c.now < *c.x.closesAt) return Refusal("the watch period has not run out");
  return EndWatch(c, "Watch period ended", "period");
}

Refused Superseded(Ctx& c) {
  if (auto r = StateIs(c.x, {"running"})) return r;
  if (auto r = StageIs(c.x, {"watch"}, "only a watched experiment is superseded, and this is %s")) {
    return r;
  }
  if (c.action.By.empty()) return Refusal("name the experiment that superseded it");
  CloseStage(c, "watch", "Superseded by " + c.action.By);
  c.x.state = "superseded";
  c.x.supersededBy = c.action.By;
  c.Emit("change-realized");
  return std::nullopt;
}

Refused LimitCrossed(Ctx& c) {
  if (auto r = StateIs(c.x, {"running"})) return r;
  if (auto r = StageIs(c.x, {"shadow", "canary"})) return r;
  if (!c.action.Crossing) return Refusal("say which limit was crossed");
  if (!c.x.breach) return Refusal("no breach choice was made");
  const Crossing& cross = *c.action.Crossing;
  const std::string& choice = *c.x.breach;
  if (!OneOf(choice, {"hold-all", "hold-keep", "hold-segments", "rollback"})) {
    return Refusal(Sprintf("%q is not a breach choice", choice));
  }
  std::vector<std::optional<Segment>> where;
  for (const auto& s : cross.Segments) {
    where.push_back(s.Zero() ? std::nullopt : std::optional<Segment>(s));
  }
  if (where.empty()) where.emplace_back();
  for (const auto& s : where) {
    HoldRecord& h = c.x.holds.emplace_back();
    h.at = c.now;
    h.limit = cross.Limit;
    h.segment = s;
    h.value = cross.Value;
    h.choice = choice;
    if (choice == "rollback") h.resolution = "rolled-back";
  }
  std::string reason = Sprintf("%s crossed its limit at %g", cross.Limit, cross.Value);
  if (choice == "rollback") {
    Abandon(c, reason);
    return std::nullopt;
  }
  c.x.state = "held";
  c.x.run.frozen = true;
  if (choice == "hold-all") c.Emit("policy-hold-all");
  if (choice == "hold-segments") {
    for (const auto& s : cross.Segments) {
      if (HasSegment(c.x.scope.excluded, s)) continue;
      c.x.scope.excluded.push_back(s);
      c.Emit("plan-exclude").segment = s;
    }
  }
  c.Emit("plan-freeze");
  c.Emit("change-reason").reason = reason;
  return std::nullopt;
}

using Handler = Refused (*)(Ctx&);

const std::map<std::string, Handler, std::less<>>& Handlers() {
  static const std::map<std::string, Handler, std::less<>> handlers = {
      {"evaluate", Evaluate},       {"shadow", Shadow},
      {"promote-direct", PromoteDirect}, {"canary", Canary},
      {"advance", Advance},         {"pause", Pause},
      {"resume", Resume},           {"rollback", Rollback},
      {"exclude", Exclude},         {"continue", Continue},
      {"promote", PromoteAction},   {"extend", Extend},
      {"close", Close},             {"watch-elapsed", WatchElapsed},
      {"superseded", Superseded},   {"limit-crossed", LimitCrossed},
  };
  return handlers;
}

}  // namespace

Result<Stepped> Step(const StepFacts& facts, Time now, const Experiment& x, const Action& action) {
  if (x.Ended()) {
    return Refusal(Sprintf("the experiment is %s and can no longer change", x.state));
  }
  auto it = Handlers().find(action.Name);
  if (it == Handlers().end()) return Refusal(Sprintf("%q is not an action", action.Name));
  // The copy owns its lists, so nothing below reaches the caller's record.
  Stepped out{x, {}};
  Ctx c{facts, now, action, out.experiment, out.effects};
  if (auto refused = it->second(c)) return *refused;
  Experiment& y = out.experiment;
  ++y.run.seq;
  y.updated = now;
  for (auto& e : out.effects) {
    e.seq = y.run.seq;
    e.experiment = y.id;
    e.at = now;
  }
  return out;
}

}  // namespace vexa::companion::experiments
