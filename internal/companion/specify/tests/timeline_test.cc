// The spec timeline against a real git repository with fixed author dates, and its fallbacks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/runs/read.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/companion/specify/timeline.h"

namespace vexa::companion::specify {
namespace {

class Timeline : public ProjectFolder {
 protected:
  // Runs git in the project with a fixed author and date (RFC 3339 with its offset).
  void Git(const std::string& args, const std::string& name = "", const std::string& when = "") {
    std::string env = "GIT_CONFIG_NOSYSTEM=1 HOME=" + dir_ + "/.home ";
    if (!when.empty()) env += "GIT_AUTHOR_DATE='" + when + "' GIT_COMMITTER_DATE='" + when + "' ";
    if (!name.empty()) {
      env += "GIT_AUTHOR_NAME='" + name + "' GIT_COMMITTER_NAME='" + name +
             "' GIT_AUTHOR_EMAIL=a@example.com GIT_COMMITTER_EMAIL=a@example.com ";
    }
    std::string cmd = "cd '" + dir_ + "' && " + env + "git " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void Commit(const std::string& name, const std::string& when) {
    Git("add -A specs", name, when);
    Git("commit -q -m step", name, when);
  }
  std::map<std::string, TimelineStep> Steps(const std::string& spec = "orders") {
    auto d = loadDiscovery(dir_);
    EXPECT_TRUE(d.ok());
    auto steps = timelineSteps(*d, spec);
    EXPECT_TRUE(steps.ok()) << steps.error().message();
    std::map<std::string, TimelineStep> out;
    for (const TimelineStep& s : *steps) out[s.Step] = s;
    return out;
  }
  // The modification time of a project file as the timeline writes it.
  std::string MTime(const std::string& rel) {
    struct stat st {};
    ::stat(Path(rel).c_str(), &st);
    return FormatRFC3339(UnixTime{st.st_mtim.tv_sec, 0});
  }
};

TEST_F(Timeline, StepsAreDatedByTheirFirstAndLastCommits) {
  Git("init -q");
  Write("specs/orders/spec.md", "# Orders\n\n**Status**: Draft\n");
  Commit("Ana", "2024-05-01T10:20:30+02:00");
  Write("specs/orders/spec.md", "# Orders\n\n**Status**: Draft\n\n### Session 2024-05-03\n\n"
                                "### Session 2024-05-09\n");
  Write("specs/orders/tasks.md", "# Tasks\n\n- [x] T1 Build\n");
  Commit("Bo", "2024-06-01T10:00:00Z");
  Write("specs/orders/spec.md", "# Orders\n\n**Status**: Shipped\n\n### Session 2024-05-03\n");
  Commit("Cy", "2024-07-01T12:00:00Z");
  Write(".vexa/runs/build/orders/1.json",
        R"({"command":"/vexa:implement","startedAt":"2024-06-01T11:00:00Z","endedAt":"2024-06-02T09:00:00Z"})");
  Write(".vexa/runs/build/orders/2.json", R"({"command":"/vexa:review","startedAt":"2024-06-03T08:00:00Z"})");
  Write(".vexa/runs/build/orders/3.json", "not json");

  auto steps = Steps();
  EXPECT_EQ(steps["specify"].At, "2024-05-01T08:20:30Z");
  EXPECT_EQ(steps["specify"].By, "Ana");
  EXPECT_FALSE(steps["specify"].commit.empty());
  EXPECT_EQ(steps["ship"].At, "2024-07-01T12:00:00Z");
  EXPECT_EQ(steps["ship"].By, "Cy");
  EXPECT_EQ(steps["clarify"].At, "2024-05-03T00:00:00Z");
  EXPECT_EQ(steps["tasks"].At, "2024-06-01T10:00:00Z");
  EXPECT_EQ(steps["implement"].At, "2024-06-02T09:00:00Z");
  EXPECT_EQ(steps["implement"].By, "Bo");
  EXPECT_EQ(steps["implement"].Artifact, "specs/orders/tasks.md");
  EXPECT_EQ(steps["review"].At, "2024-06-03T08:00:00Z");
  EXPECT_EQ(steps["review"].Artifact, ".vexa/runs/build/orders");
  EXPECT_EQ(steps.count("plan"), 0u);
  EXPECT_EQ(steps.count("docs"), 0u);

  // One git call for every spec fills the workspace's history, which the steps then use.
  auto d = loadDiscovery(dir_);
  ASSERT_TRUE(d.ok());
  int calls = 0;
  readAllCommits(*d, [&](const std::string& root, const std::vector<std::string>& paths) {
    ++calls;
    EXPECT_EQ(paths, (std::vector<std::string>{"specs/orders/spec.md", "specs/orders/tasks.md"}));
    return commitHistory(root, paths);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(d->commits["specs/orders/spec.md"].first.by, "Ana");
  auto answer = timeline(*d, "orders");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->json.substr(0, 86),
            R"({"steps":[{"step":"specify","at":"2024-05-01T08:20:30Z","by":"Ana","artifact":"specs/o)");
  auto missing = timeline(*d, "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no spec 'nope'");
}

TEST_F(Timeline, ARefusedRepositoryDatesEveryStepByFileTimes) {
  Git("init -q");
  Write("specs/orders/spec.md", "# Orders\n\n**Status**: shipped\n");
  Commit("Ana", "2024-05-01T10:20:30+02:00");
  Git("config core.pager less");
  Write(".vexa/constitution/b.md", "b");
  Write(".vexa/constitution/a.md", "a");
  auto steps = Steps();
  for (const char* step : {"specify", "ship"}) {
    EXPECT_EQ(steps[step].At, MTime("specs/orders/spec.md")) << step;
    EXPECT_EQ(steps[step].By, "") << step;
    EXPECT_EQ(steps[step].commit, "") << step;
  }
  EXPECT_EQ(steps["constitution"].Artifact, ".vexa/constitution/a.md");
  EXPECT_EQ(steps.count("implement"), 0u);
}

TEST_F(Timeline, RunRecordsAreRegularFilesWithinTheBound) {
  Write("runs/a.json", "{}");
  EXPECT_EQ(runs::ReadRun(Path("runs/a.json")).value(), "{}");
  auto folder = runs::ReadRun(Path("runs"));
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "runs is not a file");
  EXPECT_EQ(folder.error().status()->code, 400);
  std::filesystem::resize_file(Write("runs/big.json", ""), runs::kMaxRunRecord + 1);
  auto big = runs::ReadRun(Path("runs/big.json"));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "big.json is larger than 33554432 bytes");
  EXPECT_EQ(big.error().status()->code, 413);
}

TEST(TimelineTimes, LaterOfGivesOneOfItsInputsUnchanged) {
  struct Case {
    std::string a, b, want;
  } cases[] = {
      {"", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00Z", "junk", "2024-01-01T00:00:00Z"},
      {"2024-01-01T02:00:00+02:00", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z"},
      {"2024-01-02T00:00:00+02:00", "2024-01-01T00:00:00Z", "2024-01-02T00:00:00+02:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(laterOf(c.a, c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
}  // namespace vexa::companion::specify
