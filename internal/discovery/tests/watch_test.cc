// The watch over a probe's requests, the host gate, evidence rows, staged company programs,
// the test exchange and the runner's small texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/discovery/run/evidence.h"
#include "internal/discovery/run/run.h"
#include "internal/discovery/run/watch.h"
#include "internal/discovery/tests/scratch.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::run {
namespace {

model::Observation Status(int status) {
  model::Observation o;
  o.method = "GET";
  o.path = "/a";
  o.status = status;
  return o;
}

model::Observation Failed(const std::string& kind) {
  model::Observation o;
  o.method = "GET";
  o.path = "/a";
  o.error = "request failed";
  o.kind = kind;
  return o;
}

std::vector<std::string> Rules(const std::vector<LiveSignal>& s) {
  std::vector<std::string> out;
  for (const auto& x : s) out.push_back(x.rule);
  return out;
}

TEST(ProbeCountsTest, SignalsRunsOfFailuresOnce) {
  ProbeCounts all_503({});
  std::vector<std::string> fired;
  for (int i = 1; i <= 25; ++i) {
    auto s = all_503.observe(Status(503));
    for (auto& r : Rules(s)) fired.push_back(std::to_string(i) + " " + r);
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"10 consecutive-failures", "20 all-same-error"}));

  // Different transport kinds: a streak, but no uniform failure.
  ProbeCounts mixed({});
  fired.clear();
  const char* kinds[] = {"refused", "timeout", "dns", "reset"};
  for (int i = 0; i < 24; ++i) {
    for (auto& r : Rules(mixed.observe(Failed(kinds[i % 4])))) fired.push_back(r);
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"consecutive-failures"}));

  // An expected 404 is no failure and breaks the streak; it counts under 4xx.
  ProbeCounts expecting({404});
  for (int i = 0; i < 9; ++i) expecting.observe(Status(500));
  EXPECT_TRUE(expecting.observe(Status(404)).empty());
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(expecting.observe(Status(500)).empty());
  EXPECT_EQ(expecting.Status().c4xx, 1);
  EXPECT_EQ(expecting.Status().c5xx, 18);

  // Statuses outside 200 to 599 count as failed; control requests count only as requests.
  ProbeCounts odd({});
  odd.observe(Status(600));
  odd.observe(Status(101));
  auto control = Status(500);
  control.control = true;
  odd.observe(control);
  EXPECT_EQ(odd.Status().failed, 2);
  EXPECT_EQ(odd.Status().c5xx, 0);
  EXPECT_EQ(odd.requests.load(), 3);
}

TEST(ProbeCountsTest, AllSameErrorNamesTheTransportKind) {
  ProbeCounts c({});
  std::vector<LiveSignal> last;
  for (int i = 0; i < 20; ++i) last = c.observe(Failed("refused"));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].message, "all 20 requests failed the same way: a request error (refused)");
  EXPECT_EQ(last[0].mode, "block");
}

TEST(HostLimitTest, KeepsAtMostFourRequestsInFlight) {
  HostLimit host(4, 5);
  std::atomic<int> in_flight{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&] {
      auto release = host.gate(Context::Background());
      ASSERT_TRUE(release.ok());
      int now = ++in_flight;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --in_flight;
      (*release)();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 4);
  // A request whose context has ended gets no slot.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(host.gate(ctx).ok());
}

TEST(RunnerTextTest, ClipsCountsAndNamesFailures) {
  EXPECT_EQ(clipText("a\tb\nc\x7f", 100), "a b c ");
  EXPECT_EQ(clipText("ééé", 5), "éé");
  EXPECT_EQ(clipText("a\xff", 10), "a\xEF\xBF\xBD");
  EXPECT_EQ(withNotStored("budget", 3), "budget; 3 failing requests not stored");
  EXPECT_EQ(withNotStored("", 3), "3 failing requests not stored");
  EXPECT_EQ(withNotStored("failed", 0), "failed");
  EXPECT_EQ(budgetMessage(Error(kErrBudgetTime), 1000, std::chrono::minutes(10)),
            "reached the time budget of 10m0s");
  EXPECT_EQ(failureReason(Wrap(FixedError("no concrete path to measure"), "timing")),
            "no concrete path to measure");
  EXPECT_EQ(failureReason(Error("dial: no such host")), "dns");
  auto id = newRunID(std::chrono::system_clock::time_point(std::chrono::seconds(1741943702)));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->substr(0, 17), "20250314T091502Z-");
  EXPECT_TRUE(runlog::RunID(*id));
}

TEST(FinishSignalTest, OneSourceOnlyForDeclaredProbes) {
  model::Probe p;
  p.name = "mine";
  p.run = {"x"};
  model::Rule r;
  r.counter = "examined";
  r.answered_at = 3;
  p.answer = r;
  DeclaredResult one;
  one.answer.examined = 1;
  auto s = finishSignal(&one, p);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->message, "one source was read, and the answer needs 3");
  DeclaredResult none;
  EXPECT_EQ(finishSignal(&none, p)->rule, "nothing-read");
}

class EvidenceTest : public testing_support::Scratch {};

TEST_F(EvidenceTest, KeepsOnlyFailingRequestsWithinItsBounds) {
  Evidence ev({404});
  for (int s : {200, 302, 304, 404}) ev.add(Status(s), "", "");
  EXPECT_EQ(*ev.write(dir_, "p"), "");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/evidence"));

  auto json = Status(500);
  json.method = "post";
  json.path = "/a?token=secret";
  json.content_type = "Application/JSON";
  ev.add(json, "body", "");
  auto refused = Failed("refused");
  ev.add(refused, "", "");
  ev.add(Status(101), "", "");
  auto row = ev.write(dir_, "p");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(*row, "evidence/p.jsonl");
  EXPECT_EQ(*fsutil::ReadFile(dir_ + "/evidence/p.jsonl"),
            "{\"method\":\"OTHER\",\"path\":\"/a\",\"status\":500,\"contentType\":\"application/json\","
            "\"requestBytes\":4,\"responseBytes\":0}\n"
            "{\"method\":\"GET\",\"path\":\"/a\",\"errorKind\":\"refused\",\"requestBytes\":0,"
            "\"responseBytes\":0}\n"
            "{\"method\":\"GET\",\"path\":\"/a\",\"status\":101,\"requestBytes\":0,\"responseBytes\":0}\n");
  for (int i = 0; i < 200; ++i) ev.add(Status(503), "", "");
  EXPECT_EQ(ev.notStored(), 3);
}

class StagingTest : public testing_support::Scratch {
 protected:
  void TearDown() override {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    stageWrite = saved_;
    Scratch::TearDown();
  }
  void SetTmp(const std::string& dir) {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr && !old_) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  static model::Probe Company() {
    model::Probe p;
    p.name = "policy";
    p.source = std::string(model::kSourceCompany);
    p.run = {"probes/check.sh", "--all"};
    p.program = "#!/bin/sh\necho hi\n";
    return p;
  }
  std::optional<std::string> old_;
  decltype(stageWrite) saved_ = stageWrite;
};

TEST_F(StagingTest, CopiesCompanyProgramsOutsideTheProjectOnly) {
  std::string project = dir_ + "/project";
  std::filesystem::create_directories(project + "/tmp");
  std::filesystem::create_directories(dir_ + "/projectx");
  std::filesystem::create_directory_symlink(project + "/tmp", dir_ + "/link");

  for (const std::string& inside : {project + "/tmp", dir_ + "/link"}) {
    SetTmp(inside);
    auto line = ProgramArgv(project, Company());
    ASSERT_FALSE(line.ok());
    EXPECT_NE(line.error().message().find("is inside the project; TMPDIR (TMP on Windows) must name"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(project + "/tmp"));
  }

  SetTmp(dir_ + "/projectx");  // shares only a prefix with the project's name
  auto line = ProgramArgv(project, Company());
  ASSERT_TRUE(line.ok()) << line.error().message();
  ASSERT_EQ(line->argv.size(), 2u);
  EXPECT_EQ(std::filesystem::path(line->argv[0]).filename(), "check.sh");
  EXPECT_EQ(line->argv[1], "--all");
  EXPECT_EQ(std::filesystem::status(line->argv[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  line->cleanup();
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/projectx"));

  stageWrite = [](const std::string& path, std::string_view bytes) {
    return fsutil::WriteAtomic(path, bytes.substr(0, bytes.size() - 1), 0700);
  };
  auto short_copy = ProgramArgv(project, Company());
  ASSERT_FALSE(short_copy.ok());
  EXPECT_EQ(short_copy.error().message(),
            "the copy of company probe policy does not match the program that was checked");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/projectx"));

  model::Probe plain = Company();
  plain.program.clear();
  auto unchanged = ProgramArgv(project, plain);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(unchanged->argv, plain.run);
}

TEST_F(StagingTest, TestExchangeAsksOnceAndReportsHowFarItGot) {
  Script("quiet.sh", "cat >/dev/null\n");
  model::Probe p;
  p.name = "quiet";
  p.effects = std::string(model::kEffectPassive);
  p.run = {"./quiet.sh"};
  model::Environment env;
  auto yes = [](const model::Probe&) { return true; };
  auto ex = TestExchange(Context::Background(), dir_, "read", extension::Run, yes, p, env);
  EXPECT_TRUE(ex.started);
  EXPECT_TRUE(ex.ran);
  ASSERT_TRUE(ex.err.has_value());
  EXPECT_EQ(ex.request.capabilities.count("source"), 1u);
  EXPECT_EQ(ex.request.capabilities.count("http"), 0u);

  p.effects = std::string(model::kEffectRead);
  p.run = {"./missing.sh"};
  ex = TestExchange(Context::Background(), dir_, "read", extension::Run, yes, p, env);
  EXPECT_TRUE(ex.started);
  EXPECT_FALSE(ex.ran);
  EXPECT_EQ(ex.request.capabilities.at("http").at("base_url"), "");

  ex = TestExchange(Context::Background(), dir_, "read", extension::Run,
                    [](const model::Probe&) { return false; }, p, env);
  EXPECT_FALSE(ex.started);
  EXPECT_EQ(ex.err->message(), "its command has not been approved to run");
}

}  // namespace
}  // namespace vexa::discovery::run
