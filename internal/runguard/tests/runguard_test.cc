// The console-run guard over runs the record's own writers leave open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "internal/record/console_run.h"
#include "internal/record/ideas.h"
#include "internal/record/store/places.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"
#include "internal/runguard/runguard.h"

namespace vexa::runguard {
namespace {

using record::store::testing_support::At;
using record::store::testing_support::ScratchProject;

// A command as the parser leaves it: its path, the flags it has and the ones set.
class FakeCommand : public Invocation {
 public:
  FakeCommand(std::string path, std::set<std::string> has, std::map<std::string, std::string> set,
              std::set<std::string> local)
      : path_(std::move(path)), has_(std::move(has)), set_(std::move(set)), local_(std::move(local)) {}
  std::string Path() const override { return path_; }
  bool HasFlag(std::string_view n) const override { return has_.count(std::string(n)) > 0; }
  bool Changed(std::string_view n) const override { return set_.count(std::string(n)) > 0; }
  std::string Value(std::string_view n) const override {
    auto it = set_.find(std::string(n));
    return it == set_.end() ? "" : it->second;
  }
  std::vector<std::string> SetLocalFlags() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : set_) {
      if (local_.count(k)) out.push_back(k);
    }
    return out;
  }

 private:
  std::string path_;
  std::set<std::string> has_;
  std::map<std::string, std::string> set_;
  std::set<std::string> local_;
};

const std::set<std::string> kGlobal{"config", "cache-file", "context", "output"};

class RunGuardTest : public ScratchProject {
 protected:
  void SetUp() override {
    ScratchProject::SetUp();
    Save("VEXA_RUN_ID", "");
    Save("VEXA_CONSOLE_STARTED", "");
    for (const char* v : {"VEXA_PROJECT", "PELMO_PROJECT", "VEXA_ORGANIZATION", "PELMO_ORGANIZATION", "VEXA_API_HOST"}) {
      Save(v, "");
    }
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    std::filesystem::create_directories(root_ + "/sub");
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    Install({.projectRoot = record::store::ProjectRoot,
             .openRun = [](const std::string& project, const std::string& run) -> std::optional<OpenRun> {
               auto open = record::openConsoleRun(project, run);
               if (!open) return std::nullopt;
               return OpenRun{open->run.command, open->run.service};
             }});
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(cwd_.c_str()), 0);
    Install({});
    ScratchProject::TearDown();
  }
  // An idea with an open run `id` of `command` on `service`, and a closed run "r-closed".
  void MakeOpenRun(const std::string& id, const std::string& command, const std::string& service) {
    record::NewIdea n;
    n.words = "words";
    n.title = "Guarded " + id;
    auto idea = record::Create(root_, record::Person{"ana", "vexa-login", "ana@example.com"}, n,
                               At("2026-03-01T10:00:00Z"));
    ASSERT_TRUE(idea.ok()) << idea.error().message();
    record::Receipt r;
    r.Idea = idea->id;
    r.Station = "ship";
    r.Seq = 1;
    record::Run run = record::testing_support::MakeRun(id, command, "2026-03-01T10:00:00Z", nullptr, nullptr);
    run.service = service;
    record::Run closed =
        record::testing_support::MakeRun("r-closed", command, "2026-03-01T09:00:00Z", "2026-03-01T09:30:00Z", "ok");
    closed.service = service;
    r.Runs = {closed, run};
    ASSERT_TRUE(record::writeReceipt(root_, r).ok());
  }
  std::string cwd_;
};

TEST_F(RunGuardTest, OpenConsoleRunFindsOnlyOpenRuns) {
  MakeOpenRun("r-deploy", "/vexa:deploy", "shop");
  auto open = record::openConsoleRun(root_, "r-deploy");
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->run.command, "/vexa:deploy");
  EXPECT_EQ(open->run.service, "shop");
  EXPECT_EQ(open->station, "ship");
  EXPECT_FALSE(record::openConsoleRun(root_, "r-deploy", "plan").has_value());
  EXPECT_FALSE(record::openConsoleRun(root_, "r-closed").has_value());
  EXPECT_FALSE(record::openConsoleRun(root_, "r-none").has_value());
}

TEST_F(RunGuardTest, StationlessRefusalNamesTheReservingSlashCommands) {
  Save("VEXA_CONSOLE_STARTED", "1");
  auto deploy = Check(FakeCommand("services deploy", {}, {}, {}), {"shop", "img"});
  ASSERT_FALSE(deploy.ok());
  EXPECT_EQ(deploy.error().message(),
            "console-run: vexa services deploy is refused: it runs only in a run of /vexa:deploy, and this process "
            "is a console run (VEXA_CONSOLE_STARTED is set) that names no run");
  auto run = Check(FakeCommand("local services run", {}, {}, {}), {});
  ASSERT_FALSE(run.ok());
  EXPECT_NE(run.error().message().find("a run of /vexa:implement or /vexa:converge,"), std::string::npos);
  EXPECT_TRUE(Check(FakeCommand("projects list", {}, {}, {}), {}).ok());
  EXPECT_TRUE(Check(FakeCommand("optimize run", {}, {}, {}), {}).ok());
  EXPECT_TRUE(Check(FakeCommand("specify mode", {}, {}, {}), {"enforced"}).ok());
  EXPECT_EQ(reservedBy("specify probes list"), std::vector<std::string>{"/vexa:conform"});
  EXPECT_TRUE(reservedBy("specify status").empty());
}

TEST_F(RunGuardTest, NotAConsoleRunRunsEverything) {
  EXPECT_TRUE(Check(FakeCommand("services deploy", {}, {}, {}), {"cart"}).ok());
}

TEST_F(RunGuardTest, RunOfAStationAllowsItsFormsOnly) {
  MakeOpenRun("r-deploy", "/vexa:deploy", "shop");
  MakeOpenRun("r-build", "/vexa:implement", "shop");
  struct Case {
    const char* name;
    const char* run;
    FakeCommand cmd;
    std::vector<std::string> args;
    std::vector<std::pair<const char*, const char*>> env;
    const char* folder;
    bool allowed;
  };
  const std::set<std::string> deployFlags{"project", "owner", "organization", "host", "config", "context"};
  const std::set<std::string> modeFlags{"allows", "idea", "dir", "as-engine", "policy", "exit-conditions"};
  const std::set<std::string> modeLocal = modeFlags;
  std::vector<Case> cases{
      {"own deploy", "r-deploy", FakeCommand("services deploy", deployFlags, {}, {}), {"shop", "img"}, {}, ".", true},
      {"deploy --project", "r-deploy", FakeCommand("services deploy", deployFlags, {{"project", "p"}}, {}),
       {"shop", "img"}, {}, ".", false},
      {"deploy VEXA_PROJECT", "r-deploy", FakeCommand("services deploy", deployFlags, {}, {}), {"shop", "img"},
       {{"VEXA_PROJECT", "other"}}, ".", false},
      {"deploy other service", "r-deploy", FakeCommand("services deploy", deployFlags, {}, {}), {"cart", "img"}, {},
       ".", false},
      {"local status in deploy run", "r-deploy", FakeCommand("local status", {}, {}, {}), {}, {}, ".", false},
      {"every-run form", "r-deploy", FakeCommand("specify status", {}, {}, {}), {}, {}, ".", true},
      {"mcp serve without open run", "r-none", FakeCommand("mcp serve", {}, {}, {}), {}, {}, ".", true},
      {"deploy without open run", "r-none", FakeCommand("services deploy", deployFlags, {}, {}), {"shop"}, {}, ".",
       false},
      {"optimize", "r-build", FakeCommand("optimize run", {}, {}, {}), {}, {}, ".", false},
      {"local services run from root", "r-build", FakeCommand("local services run", {}, {}, {}), {}, {}, ".", true},
      {"local services run from subfolder", "r-build", FakeCommand("local services run", {}, {}, {}), {}, {}, "sub",
       false},
      {"stop own service", "r-build", FakeCommand("local services stop", {}, {}, {}), {"shop"}, {}, ".", true},
      {"stop two services", "r-build", FakeCommand("local services stop", {}, {}, {}), {"shop", "cart"}, {}, ".",
       false},
      {"mode question", "r-none", FakeCommand("specify mode", modeFlags, {{"allows", "plan"}}, modeLocal), {}, {}, ".",
       true},
      {"mode set", "r-build", FakeCommand("specify mode", modeFlags, {}, modeLocal), {"enforced"}, {}, ".", false},
      {"mode --as-engine", "r-build",
       FakeCommand("specify mode", modeFlags, {{"allows", "plan"}, {"as-engine", "true"}}, modeLocal), {}, {}, ".",
       false},
      {"mode --dir", "r-build", FakeCommand("specify mode", modeFlags, {{"allows", "plan"}, {"dir", "."}}, modeLocal),
       {}, {}, ".", false},
      {"status --dir outside", "r-build", FakeCommand("specify status", {"dir"}, {{"dir", "/tmp"}}, {"dir"}), {}, {},
       ".", false},
      {"status --config new file inside", "r-build",
       FakeCommand("specify status", kGlobal, {{"config", "sub/new.yaml"}}, {}), {}, {}, ".", true},
      {"status --cache-file outside", "r-build",
       FakeCommand("specify status", kGlobal, {{"cache-file", "/tmp/nowhere/c.yaml"}}, {}), {}, {}, ".", false},
      {"probes help", "r-build", FakeCommand("specify probes", {"help"}, {{"help", "true"}}, {"help"}), {}, {}, ".",
       false},
      {"signoff", "r-build", FakeCommand("specify signoff", {}, {}, {}), {"x"}, {}, ".", false},
  };
  for (const Case& c : cases) {
    Save("VEXA_RUN_ID", c.run);
    for (const auto& [k, v] : c.env) Save(k, v);
    ASSERT_EQ(::chdir((root_ + "/" + c.folder).c_str()), 0);
    Result<void> r = Check(c.cmd, c.args);
    EXPECT_EQ(r.ok(), c.allowed) << c.name << (r.ok() ? "" : ": " + r.error().message());
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(),
                "console-run: a command the console started does not run vexa " + c.cmd.Path() +
                    " in this form (VEXA_RUN_ID is set, which marks a console run); start it from the console")
          << c.name;
    }
    for (const auto& [k, v] : c.env) Save(k, "");
    ASSERT_EQ(::chdir(root_.c_str()), 0);
  }
}

TEST_F(RunGuardTest, ConformRunMayAskProbesForHelpOnly) {
  MakeOpenRun("r-conform", "/vexa:conform", "shop");
  Save("VEXA_RUN_ID", "r-conform");
  EXPECT_TRUE(Check(FakeCommand("specify probes", {"help"}, {{"help", "true"}}, {"help"}), {}).ok());
  EXPECT_FALSE(Check(FakeCommand("specify probes", {"help"}, {}, {}), {}).ok());
  EXPECT_TRUE(Check(FakeCommand("specify conform", {}, {}, {}), {}).ok());
  EXPECT_FALSE(Check(FakeCommand("specify ship", {}, {}, {}), {}).ok());
}

TEST_F(RunGuardTest, InsidePathsAreResolvedFirst) {
  std::filesystem::create_symlink("/tmp", root_ + "/out");
  EXPECT_TRUE(insideProject(root_, root_ + "/sub"));
  EXPECT_TRUE(insideProject(root_, root_));
  EXPECT_FALSE(insideProject(root_, root_ + "/out"));
  EXPECT_FALSE(insideProject(root_, root_ + "/missing"));
  EXPECT_TRUE(fileInsideProject(root_, root_ + "/sub/new.yaml"));
  EXPECT_FALSE(fileInsideProject(root_, root_ + "/out/new.yaml"));
}

// A tool call of a run: the station's tools pass, others are refused naming the run's station,
// and the service tools keep to the run's own service.
TEST_F(RunGuardTest, ToolCallsOfARunKeepToItsStation) {
  MakeOpenRun("r-plan", "/vexa:plan", "shop");
  MakeOpenRun("r-deploy", "/vexa:deploy", "shop");
  struct Case {
    const char* run;
    const char* tool;
    std::set<std::string> present;
    std::optional<std::string> service;
    std::string want;
  };
  const std::vector<Case> cases{
      {"r-plan", "vexa_build_image", {}, std::nullopt, "vexa_build_image is not a tool a console run of /vexa:plan calls"},
      {"r-plan", "vexa_run_context", {}, std::nullopt, ""},
      {"r-plan", "vexa_sdd_get_template", {}, std::nullopt, ""},
      {"r-closed", "vexa_sdd_get_template", {}, std::nullopt,
       "vexa_sdd_get_template is not a tool a console run of a run the record does not hold open calls"},
      {"r-deploy", "vexa_services_deploy", {}, std::string("shop"), ""},
      {"r-deploy", "vexa_services_deploy", {}, std::string("cart"), "a console run acts only on its own service, shop"},
      {"r-deploy", "vexa_services_deploy", {"secret_env"}, std::string("shop"),
       "a console run deploys with no secret references; a secret is attached to a service on the platform"},
      {"r-deploy", "vexa_services_deploy", {"project"}, std::string("shop"),
       "a console run deploys to the configured project; it takes no project"},
  };
  Save("VEXA_RUN_SERVICE", "shop");
  for (const Case& c : cases) {
    Save("VEXA_RUN_ID", c.run);
    auto present = [&](std::string_view n) { return c.present.count(std::string(n)) > 0; };
    EXPECT_EQ(ToolCallRefusal(c.tool, present, c.service), c.want) << c.run << " " << c.tool;
  }
  Save("VEXA_RUN_SERVICE", "");
  Save("VEXA_RUN_ID", "r-deploy");
  EXPECT_EQ(ToolCallRefusal("vexa_services_get", [](std::string_view) { return false; }, std::string("shop")),
            "a console run acts only on its own service, and this run has none: its start commit's pom.xml names no "
            "artifactId");
  Save("VEXA_RUN_ID", "");
  EXPECT_EQ(ToolCallRefusal("vexa_build_image", [](std::string_view) { return false; }, std::nullopt), "");
}

}  // namespace
}  // namespace vexa::runguard
