// The effects mirror against recording fakes of the optimisation commands and the change
// register, with its state file in a throwaway experiments folder.
#include "internal/companion/experiments/mirror.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/experiments/tests/fixture.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::experiments {
namespace mirror_test {

using namespace testing;

std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Records every command and register call in order; answers reads from a table keyed by the
// command line, and fails the calls named in `fail` (once each unless `fail_always`).
struct Fakes {
  std::vector<std::string> calls;
  std::map<std::string, std::string> bodies;  // by call
  std::map<std::string, std::vector<Result<std::string>>> reads;
  std::map<std::string, Error> fail;
  TempDir dir;
  std::vector<std::string> logs;

  MirrorOptions Options() {
    MirrorOptions o;
    o.Root = dir.path();
    o.Read = [this](const Context&, const std::vector<std::string>& args) -> Result<std::string> {
      std::string line = Join(args);
      calls.push_back("read " + line);
      auto& answers = reads[line];
      if (answers.empty()) return Error("no canned answer for " + line);
      Result<std::string> r = answers.front();
      if (answers.size() > 1) answers.erase(answers.begin());
      return r;
    };
    o.Write = [this](const Context&, const std::vector<std::string>& args,
                     const std::optional<std::string>& body) -> Result<void> {
      std::string line = "write " + Join(args);
      calls.push_back(line);
      if (body) bodies[line] = *body;
      if (auto f = fail.find(line); f != fail.end()) {
        Error e = f->second;
        fail.erase(f);
        return e;
      }
      return Ok();
    };
    o.Changes = [this](const Context&, const std::string& method, const std::string& path,
                       const std::optional<std::string>& body) -> Result<void> {
      std::string line = "change " + method + " " + path;
      calls.push_back(line);
      if (body) bodies[line] = *body;
      return Ok();
    };
    o.Now = [] { return T0(); };
    o.Actor = "console";
    o.Logf = [this](const std::string& l) { logs.push_back(l); };
    return o;
  }

  std::string State(const std::string& id) {
    auto r = fsutil::ReadFile(dir.path() + "/" + id + "/mirror.json");
    return r.ok() ? *r : "<missing>";
  }
};

Experiment Running() {
  Experiment x = Draft();
  x.state = "running";
  x.stage = "canary";
  return x;
}

Effect Fx(std::string kind, int64_t seq, double share = 0, std::string reason = "") {
  Effect e;
  e.kind = std::move(kind);
  e.seq = seq;
  e.share = share;
  e.reason = std::move(reason);
  e.at = T0() + std::chrono::minutes(5);
  return e;
}

const char* kNoPolicy = R"({"versions":[]})";
const char* kPolicy1 = R"({"versions":[{"number":1}]})";

TEST(Mirror, FirstCanaryOnAUseCaseWithoutPolicy) {
  Fakes f;
  f.reads["rulesets get experiment"] = {Error("ruleset experiment not found").WithStatus(404)};
  f.reads["routing-policies get support"] = {std::string(kNoPolicy), std::string(kPolicy1)};
  Mirror m(f.Options());
  Experiment x = Running();
  ASSERT_TRUE(m.Apply(Context::Background(), x, {Fx("policy-canary", 3, 5)}).ok());
  EXPECT_EQ(f.calls, (std::vector<std::string>{
                         "read rulesets get experiment",
                         "write rulesets apply experiment -f - --force",
                         "read routing-policies get support",
                         "write routing-policies apply support -f - --force",
                         "read routing-policies get support",
                         "write routing-policies route small-model --usecase=support --canary=5 "
                         "--shadow=0 --force",
                     }));
  EXPECT_EQ(f.bodies["write rulesets apply experiment -f - --force"], R"({
  "defaultDestination": "none",
  "destinations": [
    {
      "description": "exp-2026-03-02-support-1",
      "label": "exp-2026-03-02-support-1"
    },
    {
      "description": "none",
      "label": "none"
    }
  ],
  "kind": "tag",
  "outputHeader": "",
  "reasonHeader": "",
  "rules": [
    {
      "id": "by-experiment",
      "match": {
        "attribute": "header.x-optimize-experiment",
        "exists": true
      },
      "outcome": {
        "byAttribute": {
          "input": "header.x-optimize-experiment",
          "values": {
            "exp-2026-03-02-support-1": "exp-2026-03-02-support-1"
          }
        }
      },
      "priority": 100
    }
  ]
})");
  EXPECT_EQ(f.bodies["write routing-policies apply support -f - --force"], R"({
  "destinations": [
    {
      "mode": "FLEET",
      "model": "big-model",
      "sharePercent": 100
    }
  ],
  "reason": "initial policy: big-model serves the fleet"
})");
  EXPECT_EQ(f.State(x.id), R"({
  "seq": 3,
  "done": 1,
  "tagged": true,
  "before": 1,
  "promoted": null,
  "changeId": "",
  "approved": false
}
)");
  EXPECT_EQ(m.Versions(x.id).before, 1);
}

TEST(Mirror, FailedRulesetReadWritesNothing) {
  Fakes f;
  f.reads["rulesets get experiment"] = {
      Error("vexa optimize rulesets get experiment -o json timed out")};
  Mirror m(f.Options());
  Experiment x = Running();
  auto r = m.Apply(Context::Background(), x, {Fx("policy-canary", 3, 5)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "add exp-2026-03-02-support-1 to the experiment tagging ruleset: vexa optimize "
            "rulesets get experiment -o json timed out");
  EXPECT_EQ(f.calls, (std::vector<std::string>{"read rulesets get experiment"}));
  EXPECT_NE(f.State(x.id).find(R"("done": 0)"), std::string::npos);
  EXPECT_NE(f.State(x.id).find(R"("tagged": false)"), std::string::npos);
}

TEST(Mirror, ExistingRulesetKeepsOthersAndIsNotRewrittenWhenListed) {
  Fakes f;
  std::string listed = R"({"name":"experiment","revision":4,"rules":[{"outcome":{"byAttribute":)"
                       R"({"values":{"exp-2026-03-02-support-1":"exp-2026-03-02-support-1"}}}}]})";
  f.reads["rulesets get experiment"] = {listed};
  Mirror m(f.Options());
  Experiment x = Running();
  x.scope.segment = Segment{"x-region", "eu-1"};  // a segment: policy effects only tag
  ASSERT_TRUE(m.Apply(Context::Background(), x, {Fx("policy-shadow", 2, 10)}).ok());
  EXPECT_EQ(f.calls, (std::vector<std::string>{"read rulesets get experiment"}));
  EXPECT_NE(f.State(x.id).find(R"("tagged": true)"), std::string::npos);
}

TEST(Mirror, ResumesAfterAFailedEffect) {
  Fakes f;
  f.reads["rulesets get experiment"] = {std::string("{}")};
  f.reads["routing-policies get support"] = {std::string(R"({"versions":[{"number":3}]})")};
  std::string canary =
      "write routing-policies route small-model --usecase=support --canary=5 --shadow=0 --force";
  f.fail.emplace(canary, Error("vexa-optimize routing-policies route exited 1: {}"));
  Mirror m(f.Options());
  Experiment x = Running();
  std::vector<Effect> step = {Fx("policy-shadow", 4, 10.9), Fx("policy-canary", 4, 5),
                              Fx("policy-hold-all", 4)};
  auto first = m.Apply(Context::Background(), x, step);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "vexa-optimize routing-policies route exited 1: {}");
  EXPECT_NE(f.State(x.id).find(R"("done": 1)"), std::string::npos);
  EXPECT_NE(f.State(x.id).find(R"("before": 3)"), std::string::npos);

  f.calls.clear();
  ASSERT_TRUE(m.Apply(Context::Background(), x, step).ok());
  EXPECT_EQ(f.calls,
            (std::vector<std::string>{
                canary,
                "write routing-policies route small-model --usecase=support --canary=0 "
                "--shadow=0 --force"}));
  EXPECT_NE(f.State(x.id).find(R"("done": 3)"), std::string::npos);

  f.calls.clear();
  ASSERT_TRUE(m.Apply(Context::Background(), x, step).ok());
  EXPECT_TRUE(f.calls.empty());
  // An older step's list is ignored entirely; an empty list writes nothing.
  ASSERT_TRUE(m.Apply(Context::Background(), x, {Fx("policy-canary", 3, 25)}).ok());
  ASSERT_TRUE(m.Apply(Context::Background(), x, {}).ok());
  EXPECT_TRUE(f.calls.empty());
}

TEST(Mirror, ReplayStartTagsThenCallsTheHook) {
  Fakes f;
  f.reads["rulesets get experiment"] = {std::string("[]")};  // not an object: the default
  Mirror m(f.Options());
  std::vector<std::string> started;
  m.SetReplay([&](const Context&, const Experiment& x) { started.push_back(x.id); });
  Experiment x = Running();
  ASSERT_TRUE(m.Apply(Context::Background(), x, {Fx("replay-start", 2)}).ok());
  EXPECT_EQ(f.calls, (std::vector<std::string>{"read rulesets get experiment",
                                               "write rulesets apply experiment -f - --force"}));
  EXPECT_EQ(started, (std::vector<std::string>{x.id}));
}

TEST(Mirror, UnsafeNamesAreRefusedBeforeAnyCommand) {
  for (std::string model : {"-rf", "small\nmodel"}) {
    Fakes f;
    Mirror m(f.Options());
    Experiment x = Running();
    x.candidate.model = model;
    auto r = m.Apply(Context::Background(), x, {Fx("policy-canary", 3, 5)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), Sprintf("candidate.model %q is not a model name", model));
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(f.State(x.id), "<missing>");
  }
}

TEST(Mirror, RollbackPromotionAndRestore) {
  Fakes f;
  f.reads["routing-policies get support"] = {std::string(R"({"versions":[{"number":9}]})")};
  Mirror m(f.Options());
  Experiment x = Running();
  // Nothing to roll back to: no command at all.
  ASSERT_TRUE(m.Apply(Context::Background(), x, {Fx("policy-rollback", 2)}).ok());
  EXPECT_TRUE(f.calls.empty());

  ASSERT_TRUE(fsutil::MkdirAll(f.dir.path() + "/" + x.id, 0755).ok());
  ASSERT_TRUE(fsutil::WriteFile(f.dir.path() + "/" + x.id + "/mirror.json",
                                R"({"seq":2,"done":1,"tagged":true,"before":3})", 0644)
                  .ok());
  ASSERT_TRUE(m.Apply(Context::Background(), x, {Fx("policy-rollback", 3)}).ok());
  EXPECT_EQ(f.calls.back(),
            "write routing-policies rollback support --reason=experiment "
            "exp-2026-03-02-support-1 rolled back --to-version=3 --force");

  ASSERT_TRUE(m.Apply(Context::Background(), x, {Fx("policy-fleet", 4)}).ok());
  EXPECT_EQ(f.calls[f.calls.size() - 2], "write routing-policies apply support -f - --force");
  EXPECT_EQ(m.Versions(x.id).promoted, 9);

  x.origin = Origin{"rollouts", "restore:"};
  auto bad = m.Apply(Context::Background(), x, {Fx("policy-fleet", 5)});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), R"(restore ref "restore:" names no version)");
  x.origin = Origin{"rollouts", "restore:support:7"};
  ASSERT_TRUE(m.Apply(Context::Background(), x, {Fx("policy-fleet", 5)}).ok());
  EXPECT_EQ(f.calls[f.calls.size() - 2],
            "write routing-policies rollback support --reason=restore version 7 by "
            "exp-2026-03-02-support-1 --to-version=7 --force");
}

TEST(Mirror, ChangeRecord) {
  Fakes f;
  Mirror m(f.Options());
  Experiment x = Running();
  x.run.step = 1;
  // Before any proposal the realised figures and the rollback send nothing.
  ASSERT_TRUE(m.Apply(Context::Background(), x,
                      {Fx("change-realized", 2), Fx("change-rolled-back", 2, 0, "bad")})
                  .ok());
  EXPECT_TRUE(f.calls.empty());

  ASSERT_TRUE(m.Apply(Context::Background(), x, {Fx("change-stage", 3, 0, "canary")}).ok());
  EXPECT_EQ(f.calls, (std::vector<std::string>{
                         "change POST ", "change POST /2026-03-02-support-1/approve",
                         "change POST /2026-03-02-support-1/stages"}));
  EXPECT_EQ(f.bodies["change POST "],
            R"({"from":"big-model","id":"2026-03-02-support-1","kind":"model-swap",)"
            R"("note":"Experiment exp-2026-03-02-support-1","proposedAt":"2026-03-02T09:05:00Z",)"
            R"("proposedBy":"console","scope":{"useCase":"support"},"title":"Swap model for support",)"
            R"("to":"small-model"})");
  EXPECT_EQ(f.bodies["change POST /2026-03-02-support-1/stages"],
            R"({"minDays":3,"policy":"support","share":0.05,"stage":"canary",)"
            R"("startedAt":"2026-03-02T09:05:00Z"})");
  EXPECT_EQ(m.ChangeRecord(x.id), "2026-03-02-support-1");

  // An unknown change kind is logged and passed; another unknown kind fails the step.
  ASSERT_TRUE(m.Apply(Context::Background(), x, {Fx("change-odd", 4)}).ok());
  ASSERT_EQ(f.logs.size(), 1u);
  EXPECT_EQ(f.logs[0], R"(experiments: change record of exp-2026-03-02-support-1: change-odd: no effect "change-odd")");
  auto odd = m.Apply(Context::Background(), x, {Fx("odd", 5)});
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().message(), R"(no effect "odd")");

  // A realised window shorter than a day reports one day.
  x.updated = x.created + std::chrono::hours(5);
  ASSERT_TRUE(m.Apply(Context::Background(), x, {Fx("change-realized", 6)}).ok());
  EXPECT_EQ(f.bodies["change PUT /2026-03-02-support-1/realized"],
            R"({"costToProve":{"shadow":0,"total":0,"trial":0},"realized":{"basis":"before-after",)"
            R"("catalogVersion":0,"days":1,"of":7,"perDay":null,"status":"preliminary",)"
            R"("unit":"exchange","window":{"from":"2026-03-02T09:00:00Z","to":"2026-03-02T14:00:00Z"}}})");
}

}  // namespace mirror_test
}  // namespace vexa::companion::experiments
