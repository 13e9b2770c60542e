// Which experiment governs each use case's traffic, and with what shares.
#include "internal/companion/experiments/plan.h"

#include <algorithm>

#include "internal/base/json_writer.h"

namespace vexa::companion::experiments {

namespace {

bool Promoted(const Experiment& x) {
  return std::any_of(x.stages.begin(), x.stages.end(), [](const StageRecord& s) {
    return s.stage == "watch" && !s.skipped;
  });
}

bool Live(const Experiment& x) {
  return (x.state == "running" || x.state == "held" || x.state == "paused") &&
         (x.stage == "shadow" || x.stage == "canary" || x.stage == "decide");
}

double CanaryShare(const Experiment& x) {
  if (x.ramp.empty()) return 0;
  if (x.run.step < 0) return x.ramp.front();
  if (static_cast<size_t>(x.run.step) >= x.ramp.size()) return x.ramp.back();
  return x.ramp[static_cast<size_t>(x.run.step)];
}

}  // namespace

std::vector<Segment> keptOnBaseline(const Experiment& x) {
  if (Promoted(x) && (x.state == "running" || x.state == "closed") && !x.scope.segment) {
    return x.scope.excluded;
  }
  return {};
}

Plan PlanOf(const std::vector<Experiment>& all) {
  std::vector<const Experiment*> order;
  order.reserve(all.size());
  for (const auto& x : all) order.push_back(&x);
  std::stable_sort(order.begin(), order.end(), [](const Experiment* a, const Experiment* b) {
    return a->created < b->created;
  });
  Plan plan;
  for (const Experiment* x : order) {
    if (Live(*x)) {
      PlanEntry e;
      e.experiment = x->id;
      e.candidate = x->candidate.model;
      e.baseline = x->baseline.model;
      e.segment = x->scope.segment;
      e.excluded = x->scope.excluded;
      e.frozen = x->run.frozen;
      if (x->stage == "shadow") e.shadow = x->shadowShare;
      else e.canary = CanaryShare(*x);
      if (x->state == "held" && !x->holds.empty() && x->holds.back().choice == "hold-all") {
        e.canary = 0;
        e.shadow = 0;
      }
      plan.useCases[x->scope.useCase] = std::move(e);
      continue;
    }
    if (!Promoted(*x) || !(x->state == "running" || x->state == "closed") || x->scope.segment) {
      continue;
    }
    std::vector<Segment> kept = keptOnBaseline(*x);
    if (!kept.empty()) {
      PlanEntry e;
      e.experiment = x->id;
      e.candidate = x->candidate.model;
      e.baseline = x->baseline.model;
      e.excluded = std::move(kept);
      e.promoted = true;
      plan.useCases[x->scope.useCase] = std::move(e);
      continue;
    }
    auto it = plan.useCases.find(x->scope.useCase);
    if (it != plan.useCases.end() && it->second.promoted) plan.useCases.erase(it);
  }
  return plan;
}

Result<std::string> PlanJSON(const Plan& p, int indent) {
  json::Writer w({.indent = indent});
  auto segment = [&](const Segment& s) {
    w.BeginObject().Key("header").String(s.header).Key("value").String(s.value).EndObject();
  };
  w.BeginObject().Key("useCases").BeginObject();
  for (const auto& [use_case, e] : p.useCases) {
    w.Key(use_case).BeginObject();
    w.Key("experiment").String(e.experiment).Key("candidate").String(e.candidate)
        .Key("baseline").String(e.baseline).Key("canary").Double(e.canary).Key("shadow")
        .Double(e.shadow).Key("segment");
    if (e.segment) segment(*e.segment);
    else w.Null();
    w.Key("excluded").BeginArray();
    for (const auto& s : e.excluded) segment(s);
    w.EndArray().Key("frozen").Bool(e.frozen).Key("promoted").Bool(e.promoted).EndObject();
  }
  w.EndObject().EndObject();
  return w.Finish();
}

}  // namespace vexa::companion::experiments
