#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/results.h"
#include "internal/exitconditions/tests/temp_project.h"

namespace vexa::exitconditions {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

ResolvedCondition Cond(const std::string& id, const std::string& check, const std::string& status) {
  ResolvedCondition rc;
  rc.id = id;
  rc.check = check;
  rc.autonomy = "auto";
  rc.provenance = "recommended-default";
  rc.applicable = true;
  rc.status = status;
  return rc;
}

AuditorTable Table(std::initializer_list<const char*> names) {
  AuditorTable t;
  for (const char* n : names) {
    t[n] = Auditor{"", {}, [](const std::string&) { return AuditAnswer{"GREEN", ""}; }};
  }
  return t;
}

std::vector<std::string> Ideas(const std::vector<ScopeResults>& scopes) {
  std::vector<std::string> out;
  for (const auto& s : scopes) out.push_back(s.idea);
  return out;
}

class ResultsTest : public TempProject {};

TEST_F(ResultsTest, ScopesAreNewestFirstOnePerIdeaAndCapped) {
  auto green = Cond("X", "git-clean", "GREEN");
  green.verifiedAt = Day(2026, 3, 10);
  green.detail = "clean";
  auto struck = Cond("STRUCK", "git-clean", "OPEN");
  struck.applicable = false;
  ASSERT_TRUE(RecordResults(root_, "A", {green, struck}).ok());
  ASSERT_TRUE(RecordResults(root_, "B", {green}).ok());
  ASSERT_TRUE(RecordResults(root_, "A", {Cond("Y", "", "RED")}).ok());
  auto scopes = ReadResults(root_);
  ASSERT_TRUE(scopes.ok()) << scopes.error().message();
  EXPECT_EQ(Ideas(*scopes), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ((*scopes)[0].results.count("X"), 0u);
  EXPECT_EQ((*scopes)[1].results.count("STRUCK"), 0u);

  EXPECT_EQ(Read(".vexa/exit-condition-results.json"),
            "{\n"
            "  \"scopes\": [\n"
            "    {\n"
            "      \"idea\": \"A\",\n"
            "      \"results\": {\n"
            "        \"Y\": {\n"
            "          \"status\": \"RED\",\n"
            "          \"idea\": \"A\"\n"
            "        }\n"
            "      }\n"
            "    },\n"
            "    {\n"
            "      \"idea\": \"B\",\n"
            "      \"results\": {\n"
            "        \"X\": {\n"
            "          \"status\": \"GREEN\",\n"
            "          \"detail\": \"clean\",\n"
            "          \"verified_at\": \"2026-03-10T00:00:00Z\",\n"
            "          \"idea\": \"B\"\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(fs::status(ResultsPath(root_)).permissions() & fs::perms::all,
            fs::perms(0644));

  for (int i = 0; i < 51; ++i) {
    ASSERT_TRUE(RecordResults(root_, "I" + std::to_string(i), {green}).ok());
  }
  scopes = ReadResults(root_);
  ASSERT_EQ(scopes->size(), 50u);
  EXPECT_EQ(scopes->front().idea, "I50");
  EXPECT_EQ(scopes->back().idea, "I1");
}

TEST_F(ResultsTest, ConcurrentRecordingsForDifferentIdeasAllSurvive) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] {
      EXPECT_TRUE(RecordResults(root_, "T" + std::to_string(i), {Cond("X", "", "RED")}).ok());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ReadResults(root_)->size(), 8u);
}

TEST_F(ResultsTest, CorruptFileIsReplacedByRecordingButReportedByReading) {
  Write(".vexa/exit-condition-results.json", "{not json");
  EXPECT_FALSE(ReadResults(root_).ok());
  auto recorded = ResolveProjectRecorded(root_, "", "A");
  ASSERT_FALSE(recorded.ok());
  EXPECT_TRUE(Is(recorded.error(), kErrResultsUnreadable));
  Write(".vexa/exit-condition-results.json", R"({"scopes": 7})");
  EXPECT_FALSE(ReadResults(root_).ok());
  ASSERT_TRUE(RecordResults(root_, "A", {Cond("X", "", "RED")}).ok());
  EXPECT_EQ(Ideas(*ReadResults(root_)), std::vector<std::string>{"A"});
  EXPECT_TRUE(ReadResults(root_ + "/nowhere")->empty());
}

TEST_F(ResultsTest, OlderFlatFormReadsAsScopesInSortedIdOrder) {
  Write(".vexa/exit-condition-results.json",
        R"({"Y": {"status": "RED"}, "X": {"status": "GREEN", "idea": "A",)"
        R"( "verified_at": "2026-03-10T01:00:00+01:00"}, "Z": {"status": "OPEN", "idea": "A"}})");
  auto scopes = ReadResults(root_);
  ASSERT_TRUE(scopes.ok()) << scopes.error().message();
  EXPECT_EQ(Ideas(*scopes), (std::vector<std::string>{"A", ""}));
  EXPECT_EQ((*scopes)[0].results.size(), 2u);
  EXPECT_EQ((*scopes)[0].results.at("X").verifiedAt, Day(2026, 3, 10));
  EXPECT_EQ((*scopes)[1].results.at("Y").status, "RED");
}

TEST_F(ResultsTest, ForgetRemovesFromEveryScopeAndWritesOnlyOnChange) {
  ASSERT_TRUE(RecordResults(root_, "A", {Cond("X", "", "RED"), Cond("Y", "", "RED")}).ok());
  ASSERT_TRUE(RecordResults(root_, "B", {Cond("X", "", "RED")}).ok());
  ASSERT_TRUE(ForgetResult(root_, "X").ok());
  auto scopes = ReadResults(root_);
  EXPECT_TRUE((*scopes)[0].results.empty());
  EXPECT_EQ((*scopes)[1].results.count("Y"), 1u);
  auto before = fs::last_write_time(ResultsPath(root_));
  fs::last_write_time(ResultsPath(root_), before - std::chrono::hours(1));
  ASSERT_TRUE(ForgetResult(root_, "NOT-THERE").ok());
  EXPECT_EQ(fs::last_write_time(ResultsPath(root_)), before - std::chrono::hours(1));
}

TEST(RecordedTest, ResultsComeFromTheRightScope) {
  std::vector<ScopeResults> scopes = {
      {"OTHER", {{"MOCKS", {"GREEN", "other's", {}, "", "OTHER"}}, {"CLEAN", {"RED", "newest", {}, "", "OTHER"}}}},
      {"A", {{"CLEAN", {"GREEN", "older", {}, "", "A"}}, {"PERSON", {"GREEN", "", {}, "", "A"}}}},
  };
  std::vector<ResolvedCondition> list = {Cond("MOCKS", "mocks-approved", "OPEN"),
                                         Cond("CLEAN", "git-clean", "OPEN"),
                                         Cond("PERSON", "git-clean", "OPEN"),
                                         Cond("UNAUDITED", "nobody", "OPEN")};
  list[2].autonomy = "human-signoff";
  auto took = ApplyResults(list, scopes, "A", Table({"mocks-approved", "git-clean"}));
  EXPECT_EQ(took, std::vector<size_t>{1});
  EXPECT_EQ(list[0].status, "OPEN");  // idea-scoped: only idea A's scope counts
  EXPECT_EQ(list[1].status, "RED");   // the first scope that holds it
  EXPECT_EQ(list[1].detail, "newest");
  EXPECT_EQ(list[2].status, "OPEN");  // a person's sign-off decides, not a recorded result

  Recorded recorded{scopes};
  EXPECT_EQ(recorded.For("OTHER", "MOCKS", "mocks-approved")->detail, "other's");
  EXPECT_EQ(recorded.Of("B"), nullptr);
}

TEST(RecordedTest, MarkStale) {
  auto latest = Day(2026, 3, 10);
  std::vector<ResolvedCondition> list = {Cond("OLD", "", "GREEN"), Cond("NEW", "", "GREEN"),
                                         Cond("NEVER", "", "GREEN"), Cond("RED", "", "RED")};
  list[0].verifiedAt = latest - std::chrono::seconds(1);
  list[1].verifiedAt = latest;
  MarkStale(list, {});
  for (const auto& rc : list) EXPECT_FALSE(rc.stale);
  MarkStale(list, latest);
  EXPECT_TRUE(list[0].stale);
  EXPECT_FALSE(list[1].stale);
  EXPECT_TRUE(list[2].stale);
  EXPECT_FALSE(list[3].stale);
}

// Staleness against a real repository.
class StalenessTest : public TempProject {
 protected:
  void SetUp() override {
    TempProject::SetUp();
    home_ = root_ + "-home";
    fs::create_directories(home_);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
    TempProject::TearDown();
  }
  int Git(const std::string& args) {
    std::string cmd = "cd '" + root_ + "' && HOME='" + home_ +
                      "' GIT_AUTHOR_DATE='2020-01-01T00:00:00Z' GIT_COMMITTER_DATE='2020-01-01T00:00:00Z' "
                      "git -c user.name=t -c user.email=t@example.com " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
  void Touch(const std::string& rel, Clock::time_point at) {
    Write(rel, "x");
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "/" + rel).c_str(), times, 0), 0);
  }
  std::string home_;
};

TEST_F(StalenessTest, CleanTreeUsesTheLastCommitElseTheNewestFile) {
  auto old = Day(2019, 6, 1);
  Touch("README.md", old);
  ASSERT_EQ(Git("init -q"), 0);
  ASSERT_EQ(Git("add README.md"), 0);
  ASSERT_EQ(Git("commit -q -m first"), 0);
  Touch("README.md", Day(2025, 1, 1));  // touched but unchanged: the tree stays clean
  EXPECT_EQ(LatestProjectChange(root_), Day(2020, 1, 1));

  Touch("new.txt", Day(2024, 5, 5));
  EXPECT_EQ(LatestProjectChange(root_), Day(2025, 1, 1));
}

TEST_F(StalenessTest, WalkSkipsToolFoldersAtTheTopOnly) {
  Touch("src/a.txt", Day(2020, 1, 1));
  Touch("node_modules/x/y.js", Day(2024, 1, 1));
  Touch(".vexa/state.yaml", Day(2024, 1, 1));
  Touch("build", Day(2024, 1, 1));  // a file named like an excluded folder is ignored too
  EXPECT_EQ(LatestProjectChange(root_), Day(2020, 1, 1));
  Touch("src/node_modules/z.js", Day(2023, 1, 1));
  EXPECT_EQ(LatestProjectChange(root_), Day(2023, 1, 1));
  EXPECT_EQ(LatestProjectChange(root_ + "/nowhere").time_since_epoch().count(), 0);
}

TEST_F(TempProject, RecordedResolutionWithoutResultsMarksNothingStale) {
  ProjectState state;
  state.mode = "enforced";
  EC mine;
  mine.id = "MINE";
  mine.tier = "product";
  mine.autonomy = "human-signoff";
  state.developer = {mine};
  state.signoffs = {"MINE"};
  ASSERT_TRUE(Save(state, root_).ok());
  auto got = ResolveProjectRecorded(root_, "", "A");
  ASSERT_TRUE(got.ok()) << got.error().message();
  for (const auto& rc : got->conditions) {
    EXPECT_FALSE(rc.stale) << rc.id;
    if (rc.provenance == "vexa-intrinsic" || rc.id == "MINE") {
      EXPECT_EQ(rc.status, "GREEN") << rc.id;
    } else {
      EXPECT_EQ(rc.status, "OPEN") << rc.id;
    }
  }
}

}  // namespace
}  // namespace vexa::exitconditions
