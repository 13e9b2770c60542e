#include "optimize-cli/internal/runview/start_checks.h"

#include <gtest/gtest.h>

#include "optimize-cli/internal/runview/tests/fixtures.h"

namespace vexa::optimize::runview {
namespace {

trainer::Run WithReport(std::string json) {
  trainer::Run run;
  run.StartChecks.Text = std::move(json);
  return run;
}

constexpr const char* kFailing = R"({"attempts":[{"attempt":1,"seconds":3,"checks":[
  {"name":"ok","measured":{"A":1},"bounds":{"A":2},"passed":true},
  {"name":"N","measured":{"V":1200,"W":150,"X":1,"Z":"NaN"},"bounds":{"V":100,"W":100,"X":2,"Z":5},
   "refusalBounds":{"V":500,"W":200},"boundSettings":{"V":"engine.maxGrad"},"passed":false},
  {"name":"M","measured":{"V":9},"bounds":{"V":1},"passed":false}]}]})";

TEST(RunviewStartChecks, FailingSummaryNamesTheFirstFailingCheck) {
  const printer::Styles s = fixtures::Marked();
  EXPECT_EQ(startChecksLines({}, WithReport(kFailing)),
            (Rows{{"Start checks", "\u2717 failed: N V 1.2e+03 against 100, refused over 500, Z NaN "
                                   "against 5"}}));
  EXPECT_EQ(startChecksLines(s, WithReport(kFailing)).front().second,
            s.Failure("\u2717 failed: N V 1.2e+03 against 100, refused over 500, Z NaN against 5"));
  EXPECT_EQ(startCheckRows(s, WithReport(kFailing)),
            (Rows{{"ok", s.Success("\u2713 passed") + "   A 1 against 2"},
                  {"N", s.Failure("\u2717 failed") + "   V 1.2e+03 against 100, refused over 500 " +
                            s.Muted("(engine.maxGrad)") +
                            ", W 150 against 100, refused over 200, X 1 against 2, Z NaN against 5"},
                  {"M", s.Failure("\u2717 failed") + "   V 9 against 1"}}));
}

TEST(RunviewStartChecks, PassingSummary) {
  const char* report = R"({"attempts":[{"attempt":1,"seconds":1,"checks":[]},
    {"attempt":2,"seconds":12.4,"checks":[
      {"name":"a","measured":{"routed":1,"g":0.5},"bounds":{"g":0.4},"refusalBounds":{"g":1},
       "warned":["g","nobound"],"passed":true,"leftOut":{"B":"x","A":"y"}},
      {"name":"b","measured":{},"bounds":{},"passed":true},
      {"name":"c","skipped":"one device","leftOut":{"Q":"z"},"passed":false}]}]})";
  EXPECT_EQ(startChecksLines({}, WithReport(report)),
            (Rows{{"Start checks",
                   "\u2713 passed 2 of 2 in 12s, 1 skipped with a warning: a g 0.5 against 0.4, "
                   "refused over 1 (attempt 2); left out for a routing model: A, B"}}));
  EXPECT_EQ(startCheckRows({}, WithReport(report)),
            (Rows{{"a", "\u2713 passed   g 0.5 against 0.4, refused over 1; left out for a routing model: A, B"},
                  {"b", "\u2713 passed   "},
                  {"c", "\u2013 skipped  one device"}}));
  // One attempt: no attempt number.
  EXPECT_EQ(startChecksLines({}, WithReport(R"({"attempts":[{"attempt":3,"seconds":0.5,"checks":[]}]})")),
            (Rows{{"Start checks", "\u2713 passed 0 of 0 in 1s"}}));
}

TEST(RunviewStartChecks, AbsentAndUnreadableReports) {
  const printer::Styles s = fixtures::Marked();
  EXPECT_TRUE(startChecksLines(s, trainer::Run{}).empty());
  EXPECT_EQ(startCheckRows(s, trainer::Run{}), (Rows{{"Recorded", "none"}}));
  for (const char* report : {R"({"attempts":[]})",
                             R"({"attempts":[{"seconds":1,"checks":[{"name":"n","measured":{"v":"big"}}]}]})",
                             "not json"}) {
    EXPECT_EQ(startChecksLines(s, WithReport(report)),
              (Rows{{"Start checks", s.Failure("recorded, but not readable")}}))
        << report;
    EXPECT_EQ(startCheckRows(s, WithReport(report)), (Rows{{"Recorded", "none"}})) << report;
  }
}

TEST(RunviewStartChecks, SecondsAndVerdictWords) {
  EXPECT_EQ(checkSeconds(0.5), "1s");
  EXPECT_EQ(checkSeconds(0.49), "0s");
  EXPECT_EQ(checkSeconds(12.5), "13s");
  EXPECT_EQ(verdictText({}, kPassed), "\u2713 passed   ");
  EXPECT_EQ(verdictText({}, kFailed), "\u2717 failed   ");
  EXPECT_EQ(verdictText({}, 7), "\u2013 skipped  ");
  const printer::Styles s = fixtures::Marked();
  EXPECT_EQ(verdictText(s, kSkipped), s.Muted("\u2013 skipped") + "  ");
}

TEST(RunviewStartChecks, ExceededListsOnlyValuesOverTheirLimit) {
  trainer::StartCheck c;
  c.Measured = {{"b", {150}}, {"a", {600}}, {"c", {1}}, {"inf", {1.0 / 0.0}}};
  c.Bounds = {{"a", {100}}, {"b", {100}}, {"c", {0}}, {"inf", {1}}};
  c.RefusalBounds = {{"a", {500}}, {"b", {500}}};
  EXPECT_EQ(exceeded(c), (std::vector<std::string>{"a 600 against 100, refused over 500",
                                                   "c 1 against 0", "inf +Inf against 1"}));
  EXPECT_EQ(againstBounds("missing", c), "missing 0 against 0");
  EXPECT_EQ(leftOutText(c), "");
}

}  // namespace
}  // namespace vexa::optimize::runview
