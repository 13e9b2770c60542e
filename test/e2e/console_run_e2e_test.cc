// The console-run guard of a process that names an open run, run as the console starts one:
// the run is written with the record's own writers into a throwaway project, and the program
// runs in that project's folder with VEXA_RUN_ID naming it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/base/timefmt.h"
#include "internal/record/ideas.h"
#include "internal/record/visits.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

const char* kRunRefusal =
    "Error: console-run: a command the console started does not run vexa services deploy in this form (VEXA_RUN_ID "
    "is set, which marks a console run); start it from the console\n";

// The folder the program runs in is the project; HOME lies below it, so that the project is
// not the home folder, which never counts as one.
class OpenDeployRun : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Write(".vexa/.keep", "");
    home_.Write("h/.keep", "");
    record::NewIdea n;
    n.words = "ship the shop";
    n.title = "Shop";
    auto now = *ParseRFC3339("2026-03-01T10:00:00Z");
    auto idea = record::Create(home_.path(), {"ana", "vexa-login", ""}, n, now);
    ASSERT_TRUE(idea.ok()) << idea.error().message();
    record::Receipt r;
    r.Idea = idea->id;
    r.Station = "ship";
    r.Seq = 1;
    record::Run closed = Run("r-20260301-0900-0001", now - std::chrono::hours(1));
    closed.endedAt = now - std::chrono::minutes(30);
    closed.outcome = "ok";
    r.Runs = {closed, Run("r-20260301-1000-0002", now)};
    ASSERT_TRUE(record::writeReceipt(home_.path(), r).ok());
  }
  static record::Run Run(const std::string& id, record::Time start) {
    record::Run run;
    run.id = id;
    run.command = "/vexa:deploy";
    run.service = "shop";
    run.startedAt = start;
    return run;
  }
  ProcessRun Vexa(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    env["HOME"] = home_.path() + "/h";
    return RunVexa(home_, args, env);
  }
  Home home_;
};

TEST_F(OpenDeployRun, OwnServicePassesTheGuard_AnotherTargetDoesNot) {
  const std::map<std::string, std::string> open{{"VEXA_RUN_ID", "r-20260301-1000-0002"}};
  ProcessRun own = Vexa({"services", "deploy", "shop", "img"}, open);
  // Past the guard the command goes on to its own work, which wants a project to deploy to.
  EXPECT_EQ(own.err.find("console-run"), std::string::npos) << own.err;
  EXPECT_EQ(own.err.rfind("Error: project is unset", 0), 0u) << own.err;

  ProcessRun flag = Vexa({"services", "deploy", "shop", "img", "--project", "other"}, open);
  EXPECT_EQ(flag.status, 1);
  EXPECT_EQ(flag.err, kRunRefusal);

  auto withProject = open;
  withProject["VEXA_PROJECT"] = "other";
  ProcessRun env = Vexa({"services", "deploy", "shop", "img"}, withProject);
  EXPECT_EQ(env.status, 1);
  EXPECT_EQ(env.err, kRunRefusal);

  ProcessRun cart = Vexa({"services", "deploy", "cart", "img"}, open);
  EXPECT_EQ(cart.err, kRunRefusal);

  // The closed run of the same visit allows nothing of its station.
  ProcessRun closed = Vexa({"services", "deploy", "shop", "img"}, {{"VEXA_RUN_ID", "r-20260301-0900-0001"}});
  EXPECT_EQ(closed.err, kRunRefusal);
}

}  // namespace
}  // namespace vexa::e2e
