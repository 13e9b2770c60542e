// Answer rules: their checks, their evaluation, and the answer a probe's result gives.
#include <gtest/gtest.h>

#include "internal/discovery/model/probe.h"
#include "internal/discovery/model/rule.h"

namespace vexa::discovery::model {
namespace {

Rule Builtin(const char* name) { return *builtinAnswer(name); }

TEST(RuleValidate, FirstFailingCheckGivesTheError) {
  auto rule = [](std::string counter, int64_t at) {
    Rule r;
    r.counter = std::move(counter);
    r.answered_at = at;
    return r;
  };
  struct Case {
    const char* what;
    Rule rule;
    bool declared;
    const char* error;  // "" when valid
  };
  std::vector<Case> cases;
  cases.push_back({"declared names a built-in counter", rule("elements", 1), true,
                   "answer counter \"elements\" is not one of [examined findings]"});
  cases.push_back({"built-in names a declared counter", rule("examined", 1), false,
                   "answer counter \"examined\" is not one of [elements statements languages "
                   "testFiles items gaps checked uncontrolled failed unreachable tried withdrawn "
                   "notRestored compared mutants rendered consoleErrors aboveFloor requests "
                   "unmatched]"});
  Rule zero = rule("findings", 0);
  zero.partly_at = 0;
  cases.push_back({"answeredAt 0 before partlyAt", zero, true, "answeredAt is 0, want at least 1"});
  Rule equal = rule("findings", 3);
  equal.partly_at = 3;
  cases.push_back({"partlyAt equal", equal, true,
                   "partlyAt is 3, want at least 1 and below answeredAt"});
  Rule partly0 = rule("findings", 3);
  partly0.partly_at = 0;
  cases.push_back({"partlyAt 0", partly0, true,
                   "partlyAt is 0, want at least 1 and below answeredAt"});
  Rule declared_failed = rule("findings", 1);
  declared_failed.failed = "examined";
  cases.push_back({"declared with failed", declared_failed, true,
                   "a declared probe's answer may not name failed or downgradeWhen"});
  Rule downgrade = rule("elements", 1);
  downgrade.downgrade_when = "checked";
  cases.push_back({"downgrade not a downgrade count", downgrade, false,
                   "downgradeWhen \"checked\" is not a downgrade count"});
  Rule share_alone = rule("checked", 1);
  share_alone.failed_max_share = 1.5;
  cases.push_back({"share without failed", share_alone, false,
                   "failedMaxShare needs a failed count"});
  Rule share = rule("checked", 1);
  share.failed = "failed";
  share.failed_max_share = 1.5;
  cases.push_back({"share above 1", share, false, "failedMaxShare is 1.5, want between 0 and 1"});
  Rule share_nan = share;
  share_nan.failed_max_share = std::nan("");
  cases.push_back({"share not a number", share_nan, false,
                   "failedMaxShare is NaN, want between 0 and 1"});
  Rule share_one = share;
  share_one.failed_max_share = 1;
  cases.push_back({"share of 1", share_one, false, ""});
  Rule expect = rule("findings", 1);
  expect.expect = {404, 500, 600};
  cases.push_back({"expect 500", expect, true, "expect holds 500, want a 4xx status"});
  Rule declared_ok = rule("examined", 2);
  declared_ok.partly_at = 1;
  declared_ok.expect = {400, 499};
  cases.push_back({"declared valid", declared_ok, true, ""});
  for (const Case& c : cases) {
    auto r = c.rule.Validate(c.declared);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
}

TEST(RuleEvaluate, BuiltInRulesAnswerAsTheirCountersSay) {
  struct Case {
    const char* probe;
    Counters counters;
    const char* answer;
    const char* reason;
  };
  const Case cases[] = {
      {"distribution", {{"tried", 6}}, "answered", ""},
      {"distribution", {{"tried", 3}}, "partly", "above partly threshold"},
      {"distribution", {{"tried", 0}}, "not_answered", "nothing read"},
      {"timing", {{"aboveFloor", 0}}, "not_answered", "within the noise floor"},
      {"concurrency", {{"checked", 10}, {"failed", 1}}, "answered", ""},
      {"concurrency", {{"checked", 10}, {"failed", 2}}, "not_answered", "most units failed"},
      {"traffic", {{"requests", 10}, {"unmatched", 2}}, "not_answered",
       "most responses failed the same way"},
      {"surface", {{"elements", 4}, {"gaps", 1}}, "partly", "gaps found"},
      {"clock", {{"checked", 2}, {"uncontrolled", 1}}, "partly", "clock not controlled"},
      {"adverse", {{"withdrawn", 1}, {"notRestored", 1}}, "partly", "dependency not restored"},
      {"appearance", {{"rendered", 1}, {"consoleErrors", 2}}, "partly", "console errors"},
      {"surface", {}, "not_answered", "nothing read"},
  };
  for (const Case& c : cases) {
    Rule::Outcome o = Builtin(c.probe).Evaluate(c.counters);
    EXPECT_EQ(o.answer, c.answer) << c.probe;
    EXPECT_EQ(o.reason, c.reason) << c.probe;
  }
  Rule below;
  below.counter = "examined";
  below.answered_at = 5;
  EXPECT_EQ(below.Evaluate({{"examined", 2}}).reason, "below answer threshold");
  below.partly_at = 3;
  EXPECT_EQ(below.Evaluate({{"examined", 2}}).reason, "below partly threshold");
}

struct FakeResult : ProbeResult {
  Counters c;
  Counters ProbeCounters() const override { return c; }
  void WriteJSON(json::Writer&) const override {}
};

TEST(AnswerOf, DeclaredProbeWithoutUsableRuleIsNotAnswered) {
  FakeResult result;
  result.c = ExtensionCounters(3, 1);
  Probe p;
  p.name = "mine";
  p.run = {"./mine"};
  AnswerOutcome none = answerOf(&result, p);
  EXPECT_EQ(none.answer, "not_answered");
  EXPECT_EQ(none.reason, "no answer rule");
  EXPECT_EQ(none.counters.at("examined"), 3);

  p.answer = Rule{};
  p.answer->counter = "elements";
  p.answer->answered_at = 1;
  EXPECT_FALSE(ruleOf(p).has_value());
  EXPECT_EQ(answerOf(&result, p).reason, "no answer rule");

  p.answer->counter = "findings";
  AnswerOutcome found = answerOf(&result, p);
  EXPECT_EQ(found.answer, "answered");

  EXPECT_EQ(answerOf(nullptr, p).reason, "nothing read");
  EXPECT_EQ(answerOf(nullptr, Catalogue({})[0]).reason, "nothing read");
}

}  // namespace
}  // namespace vexa::discovery::model
