// The reads through the optimisation commands, the memo, and the need checks over them.
#include "internal/companion/experiments/reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/experiments/needs.h"
#include "internal/companion/experiments/tests/fixture.h"

namespace vexa::companion::experiments {
namespace reads_test {

using namespace testing;

// Answers command words from a table of canned answers keyed by leading words joined with
// spaces, and records every call.
struct Fake {
  std::map<std::string, Result<std::string>> answers;
  std::vector<std::string> calls;
  std::mutex mu;

  Result<std::string> Answer(const std::vector<std::string>& words) {
    std::string line = text::Join(words, " ");
    {
      std::lock_guard lk(mu);
      calls.push_back(line);
    }
    // The longest leading words that have an answer.
    for (size_t n = words.size(); n > 0; --n) {
      std::vector<std::string> head(words.begin(), words.begin() + static_cast<long>(n));
      if (auto it = answers.find(text::Join(head, " ")); it != answers.end()) return it->second;
    }
    return Error("no canned answer for " + line);
  }
  tokenomics::kit::Read ReadFunc() {
    return [this](const Context&, const std::vector<std::string>& w) { return Answer(w); };
  }
  RunFunc RunFunc_() {
    return [this](const Context&, const std::vector<std::string>& w, int64_t limit) {
      EXPECT_EQ(limit, 4 << 20);
      return Answer(w);
    };
  }
};

Seen Capture(std::string use_case, std::string region) {
  Seen s;
  s.UseCase = std::move(use_case);
  s.Tags["region"] = std::move(region);
  return s;
}

struct Rig {
  Fake read, run;
  std::vector<Seen> seen;
  std::vector<std::pair<Time, Time>> periods;
  Time now = T0() + 30min;
  CLIReads reads;
  Context ctx = Context::Background();

  Rig() {
    reads.Read = read.ReadFunc();
    reads.Run = run.RunFunc_();
    reads.Seen = [this](const Context&, Time from, Time to) -> Result<std::vector<Seen>> {
      periods.push_back({from, to});
      return seen;
    };
    reads.Now = [this] { return now; };
  }
};

Subject For(std::string use_case, std::string candidate = "") {
  Subject s;
  s.UseCase = std::move(use_case);
  s.Candidate = std::move(candidate);
  return s;
}

std::string Spend(std::vector<std::tuple<std::string, std::string, double>> rows) {
  std::string out = R"({"rows":[)";
  for (size_t i = 0; i < rows.size(); ++i) {
    auto& [model, uc, n] = rows[i];
    if (i) out += ",";
    out += R"({"model":")" + model + R"(","useCase":")" + uc + R"(","exchanges":)" +
           std::to_string(n) + "}";
  }
  return out + "]}";
}

TEST(CLIReads, TrainedKeepsModelsBelowTheUseCase) {
  Rig r;
  r.run.answers.insert_or_assign("registry models list", std::string(R"({"models":[{"artifact":"uc/model-a"},{"artifact":"uc/"},)"
                  R"({"artifact":"ucx/model-b"},{"artifact":"other/model-c"}]})"));
  auto got = r.reads.Trained(r.ctx, For("uc"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, (std::vector<ModelOption>{{"model-a", "model-a", "in Registry"}}));
  EXPECT_EQ(r.run.calls, std::vector<std::string>{"registry models list --namespace=uc -o json"});
  r.run.answers.insert_or_assign("registry models list", std::string("not json"));
  EXPECT_EQ(r.reads.Trained(r.ctx, For("uc")).error().message().rfind(
                "registry models list printed no JSON: ", 0),
            0u);
}

TEST(CLIReads, PricedDetails) {
  Rig r;
  r.read.answers.insert_or_assign("pricing-catalog get", std::string(
      R"({"models":[{"servedName":"m1","input":3,"output":15},{"servedName":"m2","input":1}]})"));
  auto got = r.reads.Priced(r.ctx, For("uc"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, (std::vector<ModelOption>{{"m1", "m1", "$3.00 in, $15.00 out per 1M tokens"},
                                            {"m2", "m2", "priced"}}));
}

TEST(CLIReads, VolumeUsesTheLabelFirstThenTheId) {
  Rig r;
  r.read.answers.insert_or_assign("use-cases working-set", std::string(
      R"({"useCases":[{"id":"uc-7","label":"support","settled":true}]})"));
  r.read.answers.insert_or_assign("spend get", Spend({{"m", "support", 300}, {"m", "uc-7", 900}, {"n", "support", 250.7}}));
  EXPECT_EQ(*r.reads.Volume(r.ctx, For("support"), 7), 550);
  // The bounds are whole hours in UTC, seven days apart.
  EXPECT_EQ(r.read.calls.at(0),
            "spend get --from 2026-02-23T09:00:00Z --to 2026-03-02T09:00:00Z --by model,useCase");
  r.read.answers.insert_or_assign("spend get", Spend({{"m", "uc-7", 900}}));
  EXPECT_EQ(*r.reads.Volume(r.ctx, For("support"), 7), 900);
}

TEST(CLIReads, VolumeUnderOneExchangeFallsBackToCaptures) {
  Rig r;
  r.read.answers.insert_or_assign("use-cases working-set", Error("down"));
  r.read.answers.insert_or_assign("spend get", Spend({{"m", "support", 0.4}}));
  r.seen = {Capture("support", "eu"), Capture("billing", "eu"), Capture("support", "us")};
  EXPECT_EQ(*r.reads.Volume(r.ctx, For("support"), 2), 2);
  ASSERT_EQ(r.periods.size(), 1u);
  EXPECT_EQ(r.periods[0].first, r.now - 48h);
  r.reads.Seen = nullptr;
  EXPECT_EQ(*r.reads.Volume(r.ctx, For("support"), 2), 0);
}

TEST(CLIReads, Baseline) {
  Rig r;
  r.read.answers.insert_or_assign("use-cases working-set", std::string(R"({"useCases":[]})"));
  r.run.answers.insert_or_assign("routing-policies get", std::string(
      R"({"versions":[{"number":1,"destinations":[{"model":"old","mode":"fleet"}]},)"
      R"({"number":2,"destinations":[{"model":"c","mode":"canary"},{"model":"f","mode":"FLEET"}]}]})"));
  auto b = r.reads.Baseline(r.ctx, For("support"));
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->model, "f");
  EXPECT_EQ(b->version, 2);
  EXPECT_EQ(r.run.calls.at(0), "routing-policies get support -o json");

  r.run.answers.insert_or_assign("routing-policies get", std::string(
      R"({"versions":[{"number":3,"destinations":[{"model":"c","mode":"canary"}]}]})"));
  r.read.answers.insert_or_assign("spend get", Spend({{"zeta", "support", 10}, {"alpha", "support", 10},
                                       {"big", "billing", 99}}));
  b = r.reads.Baseline(r.ctx, For("support"));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->model, "alpha");
  EXPECT_EQ(b->version, 0);

  r.run.answers.insert_or_assign("routing-policies get", Error("no such policy"));
  r.read.answers.insert_or_assign("spend get", Spend({}));
  b = r.reads.Baseline(r.ctx, For("support"));
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message(), "not read by this release");
}

TEST(CLIReads, HeaderValuesAndHeaders) {
  Rig r;
  r.seen = {Capture("support", "eu"), Capture("support", "none"), Capture("support", ""),
            Capture("support", "unknown"), Capture("support", "us"), Capture("support", "eu"),
            Capture("billing", "ap")};
  EXPECT_EQ(*r.reads.HeaderValues(r.ctx, For("support"), "x-region"),
            (std::vector<std::string>{"eu", "us"}));
  EXPECT_TRUE(r.reads.HeaderValues(r.ctx, For("support"), "x-tier")->empty());
  EXPECT_EQ(*r.reads.Headers(r.ctx, For("support")),
            (std::vector<ModelOption>{{"x-region", "x-region", "eu, us"}}));
  EXPECT_EQ(*r.reads.Captured(r.ctx, For("support")), 6);
  // Six hours back, and a minute ahead for captures whose clock runs early.
  EXPECT_EQ(r.periods.back(), (std::pair<Time, Time>{r.now - 6h, r.now + 60s}));
  r.reads.Seen = nullptr;
  EXPECT_TRUE(Is(r.reads.HeaderValues(r.ctx, For("support"), "x-tier").error(), kErrNotRead));
}

TEST(CLIReads, UseCasesKeepsSettledLabels) {
  Rig r;
  r.read.answers.insert_or_assign("use-cases working-set", std::string(
      R"({"useCases":[{"id":"a","label":"support","settled":true},)"
      R"({"id":"b","label":"draft","settled":false},{"id":"c","label":"","settled":true},)"
      R"({"id":"d","label":"d","settled":true},{"id":"e","label":"other","settled":true},)"
      R"({"id":"f","label":"billing","settled":true}]})"));
  EXPECT_EQ(*r.reads.UseCases(r.ctx), (std::vector<ModelOption>{{"support", "support", ""},
                                                                 {"billing", "billing", ""}}));
}

TEST(CLIReads, MissingSourcesAreNotRead) {
  CLIReads none;
  Context ctx = Context::Background();
  EXPECT_TRUE(Is(none.Priced(ctx, For("uc")).error(), kErrNotRead));
  EXPECT_TRUE(Is(none.Trained(ctx, For("uc")).error(), kErrNotRead));
  EXPECT_TRUE(Is(none.Volume(ctx, For("uc"), 7).error(), kErrNotRead));
  EXPECT_TRUE(Is(none.Captured(ctx, For("uc")).error(), kErrNotRead));
  EXPECT_TRUE(Is(none.UseCases(ctx).error(), kErrNotRead));
}

TEST(ParseSeen, ReadsTagsAndTime) {
  auto s = ParseSeen(
      R"({"timestamp":"2026-03-02T09:00:00.5Z","optimize":{"tags":{"use-case":"support","region":"eu"}}})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->seen.UseCase, "support");
  EXPECT_EQ(s->seen.Tags.at("region"), "eu");
  EXPECT_EQ(s->at, T0() + 500ms);
  EXPECT_TRUE(ParseSeen(R"({"timestamp":"2026-03-02T09:00:00Z"})")->seen.UseCase.empty());
  for (const char* bad : {"{", R"({"timestamp":"yesterday"})", R"({"optimize":{}})",
                          R"({"timestamp":"2026-03-02T09:00:00Z","optimize":{"tags":{"a":1}}})"}) {
    EXPECT_FALSE(ParseSeen(bad).has_value()) << bad;
  }
}

// The need checks, over the memo as one catalogue answer uses it.
TEST(Needs, SameRegistryListIsReadOnceAndItsFailureComesFirst) {
  Rig r;
  r.run.answers.insert_or_assign("registry models list", Error("vexa optimize registry models list timed out"));
  r.read.answers.insert_or_assign("pricing-catalog get", std::string(R"({"models":[]})"));
  memoReads memo(r.reads);
  std::vector<catalogue::Check> entries = {{"candidate-registered"}, {"candidate-priced"}};
  // No candidate chosen: the failed read still answers first.
  auto first = RunNeeds(r.ctx, memo, entries, For("support"));
  auto second = RunNeeds(r.ctx, memo, {{"candidate-registered"}}, For("support"));
  EXPECT_EQ(r.run.calls.size(), 1u);
  EXPECT_EQ(first[0], (Need{"candidate-registered", "Candidate in Registry", "unmet",
                            "Could not be read: vexa optimize registry models list timed out"}));
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(first[1], (Need{"candidate-priced", "Candidate priced", "unmet", "Choose a candidate"}));
}

TEST(Needs, ConcurrentCallersShareOneRead) {
  struct Slow : Reads {
    std::atomic<int> runs{0};
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    Result<BaselineModel> Baseline(const Context&, const Subject&) override { return Error("x"); }
    Result<int64_t> Captured(const Context&, const Subject&) override { return int64_t{0}; }
    Result<std::vector<std::string>> HeaderValues(const Context&, const Subject&,
                                                  std::string_view) override {
      return std::vector<std::string>{};
    }
    Result<std::vector<ModelOption>> Headers(const Context&, const Subject&) override {
      return std::vector<ModelOption>{};
    }
    Result<std::vector<ModelOption>> Priced(const Context&, const Subject&) override {
      ++runs;
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return release; });
      return std::vector<ModelOption>{{"m", "m", "priced"}};
    }
    Result<std::vector<ModelOption>> Trained(const Context&, const Subject&) override {
      return std::vector<ModelOption>{};
    }
    Result<int64_t> Volume(const Context&, const Subject&, int64_t) override { return int64_t{0}; }
  } slow;
  memoReads memo(slow);
  Context ctx = Context::Background();
  std::vector<std::thread> callers;
  std::vector<Result<std::vector<ModelOption>>> got(4, Error("unset"));
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&, i] { got[i] = memo.Priced(ctx, For("support")); });
  }
  while (slow.runs == 0) std::this_thread::yield();
  {
    std::lock_guard lk(slow.mu);
    slow.release = true;
  }
  slow.cv.notify_all();
  for (auto& t : callers) t.join();
  EXPECT_EQ(slow.runs, 1);
  for (const auto& g : got) {
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->size(), 1u);
  }
}

TEST(Needs, CheckRules) {
  Rig r;
  r.read.answers.insert_or_assign("use-cases working-set", std::string(R"({"useCases":[]})"));
  r.read.answers.insert_or_assign("pricing-catalog get", Error("catalogue down"));
  r.seen = {Capture("support", "us")};
  Subject eu = For("support", "m");
  eu.Segment = Segment{"x-region", "eu"};
  Subject splits = For("support");
  splits.Splits = true;

  struct Case {
    const char* name;
    catalogue::Check check;
    Subject subject;
    std::string spend;  // the spend answer, when the rule reads it
    std::string state, detail;
  } cases[] = {
      {"priced read fails before the candidate", {"candidate-priced"}, For("support"), "",
       "unmet", "Could not be read: catalogue down"},
      {"499 of 500", {"use-case-volume", 500, 7}, For("support"), Spend({{"m", "support", 499}}),
       "unmet", "499 calls in 7 days, 500 needed"},
      {"exactly 500", {"use-case-volume", 500, 7}, For("support"), Spend({{"m", "support", 500}}),
       "met", "500 calls in 7 days"},
      {"segment value not seen", {"header-seen"}, eu, "", "unmet", "x-region has not been seen as eu"},
      {"headers seen", {"header-seen"}, For("support"), "", "met", "x-region: us"},
      {"splits", {"gateway-splits"}, splits, "", "met",
       "The gateway applies the serving policy's shares"},
      {"no splits", {"gateway-splits"}, For("support"), "", "unmet",
       "The gateway does not split traffic yet"},
      {"captures", {"captured-traffic"}, For("support"), "", "met", "For Evaluate"},
      {"no captures", {"captured-traffic"}, For("billing"), "", "unmet", "No recorded requests"},
      {"no use case", {"captured-traffic"}, For(""), "", "n/a", ""},
      {"unknown", {"volume"}, For("support"), "", "unmet", "Unknown check"},
  };
  for (const auto& c : cases) {
    r.read.answers.insert_or_assign("spend get", c.spend);
    r.read.calls.clear();
    r.periods.clear();
    auto needs = RunNeeds(r.ctx, r.reads, {c.check}, c.subject);
    ASSERT_EQ(needs.size(), 1u);
    EXPECT_EQ(needs[0].state, c.state) << c.name;
    EXPECT_EQ(needs[0].detail, c.detail) << c.name;
    if (std::string(c.check.check) == "gateway-splits" || std::string(c.name) == "no use case") {
      EXPECT_TRUE(r.read.calls.empty() && r.periods.empty()) << c.name << " read something";
    }
  }
  auto unknown = RunNeeds(r.ctx, r.reads, {{"volume"}, {"gateway-splits"}}, For("support"));
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].label, "volume");
  EXPECT_EQ(unknown[1].id, "gateway-splits");
  EXPECT_EQ(unread(Error(kErrNotRead)).detail, "Not read in this release");
}

}  // namespace reads_test
}  // namespace vexa::companion::experiments
