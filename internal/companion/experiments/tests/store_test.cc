// The experiment store over throwaway folders.
#include "internal/companion/experiments/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/base/format.h"
#include "internal/companion/experiments/tests/fixture.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::experiments {
namespace store_test {

using namespace testing;
namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  auto r = fsutil::ReadFile(path);
  return r.ok() ? *r : std::string("<missing>");
}

Event Created(const Experiment& x) {
  return Event{x.run.seq, x.created, "created", "", x.state, x.stage, {}};
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A record with every optional member set, so that nothing is lost on the way back.
Experiment Full() {
  Experiment x = Draft();
  x.scope.segment = Segment{"x-region", "eu"};
  x.scope.excluded = {{"x-region", "us"}};
  x.state = "held";
  x.stage = "canary";
  x.stages = {{"evaluate", T0(), T0(), 0, 0, "Skipped", true},
              {"canary", T0() + 1h, std::nullopt, 42, 1.25, "", false}};
  x.holds = {{T0() + 2h, "p95", Segment{"x-region", "eu"}, 180.5, "hold-keep", std::nullopt}};
  x.policyVersions = {7, std::nullopt};
  x.changeId = "chg-1";
  x.origin = Origin{"savings", "row-3"};
  x.closesAt = T0() + 24h + 123456789ns;
  x.updated = T0() + 3h;
  x.run = {2, true, {{T0() + 1h, 1}, {T0() + 2h, 5}}, 6, ""};
  return x;
}

TEST(Store, WrittenAndReadBackGivesTheSameRecord) {
  TempDir tmp;
  store s(tmp.path());
  Experiment x = Full();
  ASSERT_TRUE(s.Put(x, Created(x)).ok());
  auto back = s.Get(x.id);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*SavedJSON(*back, 2), *SavedJSON(x, 2));
  std::string dir = tmp.path() + "/" + x.id;
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"events.jsonl", "record.json"}));
  struct stat st{};
  ASSERT_EQ(::stat((dir + "/record.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::string record = Slurp(dir + "/record.json");
  EXPECT_EQ(record.rfind("{\n  \"experiment\": {\n    \"id\": \"exp-2026-03-02-support-1\",", 0), 0u);
  EXPECT_EQ(record.back(), '\n');
}

TEST(Store, EventLineComesFirstAndStaysWhenTheRecordWriteFails) {
  TempDir tmp;
  store s(tmp.path());
  Experiment x = Draft();
  ASSERT_TRUE(s.Put(x, Created(x)).ok());
  Experiment moved = x;
  moved.state = "running";
  moved.stage = "shadow";
  moved.run.seq = 2;
  Event shadow{2, T0() + 1h, "shadow", "", "running", "shadow", {"policy-shadow", "change-proposed"}};

  auto saved = fsutil::rename;
  fsutil::rename = [](const std::string&, const std::string&) -> Result<void> {
    return Error("rename refused");
  };
  auto r = s.Put(moved, shadow);
  fsutil::rename = saved;
  ASSERT_FALSE(r.ok());

  std::string dir = tmp.path() + "/" + x.id;
  EXPECT_EQ(Slurp(dir + "/events.jsonl"),
            R"({"seq":1,"at":"2026-03-02T09:00:00Z","action":"created","state":"draft","stage":"propose"})"
            "\n"
            R"({"seq":2,"at":"2026-03-02T10:00:00Z","action":"shadow","state":"running","stage":"shadow",)"
            R"("effects":["policy-shadow","change-proposed"]})"
            "\n");
  // The record is the old one, and no temporary file is left behind.
  EXPECT_EQ(s.Get(x.id)->state, "draft");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"events.jsonl", "record.json"}));
}

TEST(Store, IdsOutsideThePatternAreNotFoundAndWriteNothing) {
  TempDir tmp;
  store s(tmp.path());
  std::string long_id = "exp-2026-03-02-" + std::string(44, 'a') + "-1";
  ASSERT_EQ(long_id.size(), 61u);
  long_id.insert(15, "bbbb");  // 65 characters, still matching the pattern
  ASSERT_EQ(long_id.size(), 65u);
  fs::create_directories(tmp.path() + "/" + long_id);
  for (std::string id : {std::string("../escape"), std::string("exp-2026-03-02-Support-1"),
                         std::string("exp-2026-03-02-support-1/.."), long_id}) {
    Experiment x = Draft(id);
    auto put = s.Put(x, Created(x));
    ASSERT_FALSE(put.ok()) << id;
    EXPECT_TRUE(Is(put.error(), kErrNotFound)) << id;
    EXPECT_TRUE(Is(s.Get(id).error(), kErrNotFound)) << id;
    EXPECT_TRUE(Is(s.PutStageData(id, "watch", "{}").error(), kErrNotFound)) << id;
  }
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{long_id});
  EXPECT_TRUE(s.List()->empty());
}

TEST(Store, ListOrderAndWhatItSkips) {
  TempDir tmp;
  store s(tmp.path());
  Experiment rolled = Draft("exp-2026-03-01-support-1");
  rolled.state = "rolled-back";
  rolled.created = T0() - 24h;
  Experiment b = Draft("exp-2026-03-02-support-3");
  Experiment a = Draft("exp-2026-03-02-support-2");  // same instant as b: by id
  Experiment later = Draft("exp-2026-03-02-billing-1");
  later.created = T0() + 1h;
  for (const auto* x : {&rolled, &b, &a, &later}) ASSERT_TRUE(s.Put(*x, Created(*x)).ok());
  fs::create_directories(tmp.path() + "/exp-2026-03-02-empty-1");  // no record
  fs::create_directories(tmp.path() + "/not-an-experiment");
  std::ofstream(tmp.path() + "/exp-2026-03-02-file-1") << "{}";
  auto list = s.List();
  ASSERT_TRUE(list.ok()) << list.error().message();
  std::vector<std::string> ids;
  for (const auto& x : *list) ids.push_back(x.id);
  EXPECT_EQ(ids, (std::vector<std::string>{a.id, b.id, later.id, rolled.id}));

  // One record that does not parse fails the whole list, naming its file.
  std::string bad = tmp.path() + "/exp-2026-03-02-broken-1";
  fs::create_directories(bad);
  std::ofstream(bad + "/record.json") << "{\"experiment\": {\"minSample\": \"many\"}}";
  auto failed = s.List();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind(bad + "/record.json: ", 0), 0u)
      << failed.error().message();
}

TEST(Store, RecordNamingAnotherExperimentIsRefused) {
  TempDir tmp;
  store s(tmp.path());
  Experiment other = Draft("exp-2026-03-02-other-1");
  ASSERT_TRUE(s.Put(other, Created(other)).ok());
  std::string dir = tmp.path() + "/exp-2026-03-02-support-1";
  fs::create_directories(dir);
  fs::copy_file(tmp.path() + "/" + other.id + "/record.json", dir + "/record.json");
  auto r = s.Get("exp-2026-03-02-support-1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            dir + "/record.json: the record names the experiment exp-2026-03-02-other-1");
  EXPECT_FALSE(s.List().ok());
}

TEST(Store, RecordWithoutRunReadsAnEmptyRun) {
  TempDir tmp;
  store s(tmp.path());
  std::string dir = tmp.path() + "/exp-2026-03-02-support-1";
  fs::create_directories(dir);
  std::ofstream(dir + "/record.json")
      << R"({"experiment":{"id":"exp-2026-03-02-support-1","state":"draft","created":"2026-03-02T09:00:00Z"}})";
  auto x = s.Get("exp-2026-03-02-support-1");
  ASSERT_TRUE(x.ok()) << x.error().message();
  EXPECT_EQ(x->run.seq, 0);
  EXPECT_TRUE(x->run.steps.empty());
  EXPECT_EQ(x->created, T0());
}

TEST(Store, StageDataUsesTheLastElementOfTheName) {
  TempDir tmp;
  store s(tmp.path());
  const std::string id = "exp-2026-03-02-support-1";
  EXPECT_FALSE(s.StageData(id, "watch")->has_value());
  ASSERT_TRUE(s.PutStageData(id, "../../watch", R"({"kind":"watch"})").ok());
  EXPECT_EQ(Slurp(tmp.path() + "/" + id + "/stages/watch.json"), "{\n  \"kind\": \"watch\"\n}\n");
  EXPECT_EQ(**s.StageData(id, "watch"), "{\n  \"kind\": \"watch\"\n}\n");
}

TEST(Store, WindowsBeforeAndAfterTheFirstMeasurement) {
  TempDir tmp;
  store s(tmp.path());
  const std::string id = "exp-2026-03-02-support-1";
  auto none = s.Windows(id);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  Windows w;
  w.sample = "Canary, n = 1,200";
  w.values["cost"] = Reading{-12.5, -3, Segment{"x-region", "eu"}};
  w.values["quality"] = Reading{};
  w.spend = {1.5, 3.25, 20};
  w.graded = 120;
  w.stepGraded = 20;
  ASSERT_TRUE(s.PutWindows(id, w).ok());
  EXPECT_EQ(Slurp(tmp.path() + "/" + id + "/windows.json").find("series"), std::string::npos);
  auto back = s.Windows(id);
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(*WindowsJSON(**back), *WindowsJSON(w));
  EXPECT_EQ(*WindowsJSON(w),
            R"({"sample":"Canary, n = 1,200","values":{"cost":{"value":-12.5,"worst":-3,)"
            R"("worstSegment":{"header":"x-region","value":"eu"}},"quality":{"value":null,)"
            R"("worst":null,"worstSegment":null}},"spend":{"cost":1.5,"projected":3.25,"budget":20},)"
            R"("graded":120,"stepGraded":20})");
}

TEST(Store, Scores) {
  TempDir tmp;
  store s(tmp.path());
  const std::string id = "exp-2026-03-02-support-1";
  // An empty batch does nothing, whatever the id.
  EXPECT_TRUE(s.AppendScores("../nowhere", {}).ok());
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_TRUE(s.Scores(id)->empty());
  Score a{"ex-1", "", "canary", "eu", "small-model", 1, "judge", T0()};
  Score b{"ex-2", "conv-2", "fleet", "us", "big-model", 0.5, "judge", T0() + 1s};
  ASSERT_TRUE(s.AppendScores(id, {a, b}).ok());
  std::string path = tmp.path() + "/" + id + "/scores.jsonl";
  EXPECT_EQ(Slurp(path),
            R"({"exchange":"ex-1","arm":"canary","region":"eu","model":"small-model","score":1,)"
            R"("judge":"judge","at":"2026-03-02T09:00:00Z"})"
            "\n"
            R"({"exchange":"ex-2","conversation":"conv-2","arm":"fleet","region":"us",)"
            R"("model":"big-model","score":0.5,"judge":"judge","at":"2026-03-02T09:00:01Z"})"
            "\n");
  // An empty line in the middle and no line feed at the end still read every score.
  std::ofstream(path) << ScoreJSON(a) << "\n\n" << ScoreJSON(b);
  auto all = s.Scores(id);
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].conversation, "conv-2");
  std::ofstream(path, std::ios::app) << "\n{\"exchange\": 3}\n";
  EXPECT_FALSE(s.Scores(id).ok());
}

}  // namespace store_test
}  // namespace vexa::companion::experiments
