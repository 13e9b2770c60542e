// The project a `specify` command works on, as a user meets it: run from a subfolder of a git
// project it works on the project, and it writes nothing through a link the project holds.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test/e2e/vexa_process.h"
#include "test/support/paths.h"

namespace vexa::e2e {
namespace {

class SpecifyProject : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Write("proj/.vexa/.keep", "");
    home_.Write("proj/sub/deeper/.keep", "");
    ASSERT_EQ(std::system(("git init -q " + ShellQuoted(proj_)).c_str()), 0);
  }
  // Runs the program with its working folder `folder` (below the home folder), in the clean
  // environment RunVexa gives.
  ProcessRun RunIn(const std::string& folder, const std::vector<std::string>& args) {
    std::string line = "cd " + ShellQuoted(home_.path() + "/" + folder) +
                       " && env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=" + ShellQuoted(home_.path()) +
                       " VEXA_CLI_DISABLE_VERSION_CHECK=true VEXA_DISABLE_PROMPTS=true BROWSER=true";
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) line += std::string(" ") + name + "=" + ShellQuoted(v);
    }
    line += " " + ShellQuoted(VEXA_BINARY);
    for (const std::string& a : args) line += " " + ShellQuoted(a);
    line += " </dev/null >" + ShellQuoted(home_.path() + "/out.txt") + " 2>" + ShellQuoted(home_.path() + "/err.txt");
    int st = std::system(line.c_str());
    ProcessRun r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = home_.Read("out.txt");
    r.err = home_.Read("err.txt");
    return r;
  }

  Home home_;
  std::string proj_ = home_.path() + "/proj";
};

TEST_F(SpecifyProject, FromASubfolder_TheCommandsWorkOnTheProject) {
  ProcessRun tasks = RunIn("proj/sub/deeper", {"specify", "instructions", "tasks"});
  ASSERT_EQ(tasks.status, 0) << tasks.err;
  EXPECT_EQ(tasks.out, proj_ + "/.vexa/instructions/tasks.md\n");
  EXPECT_NE(home_.Read("proj/.vexa/instructions/tasks.md"), "");
  EXPECT_FALSE(std::filesystem::exists(proj_ + "/sub/deeper/.vexa"));

  home_.Write("proj/docs/index.html", "<html></html>\n");
  ProcessRun docs = RunIn("proj/docs", {"specify", "docs"});
  ASSERT_EQ(docs.status, 0) << docs.err;
  EXPECT_EQ(docs.out, "Rendered documentation:\n  docs/index.html\n  file://" + proj_ +
                          "/docs/index.html\nOpen it in your browser to view the component reference and diagrams.\n");

  ProcessRun mode = RunIn("proj/sub", {"specify", "mode", "enforced"});
  ASSERT_EQ(mode.status, 0) << mode.err;
  EXPECT_NE(home_.Read("proj/.vexa/exit-conditions.yaml").find("mode: enforced"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(proj_ + "/sub/.vexa"));
  EXPECT_EQ(RunIn("proj/sub/deeper", {"specify", "mode"}).out, "mode: enforced\n");

  // A folder in no project is worked on as it is.
  home_.Write("loose/.keep", "");
  ProcessRun loose = RunIn("loose", {"specify", "instructions", "plan"});
  ASSERT_EQ(loose.status, 0) << loose.err;
  EXPECT_EQ(loose.out, home_.path() + "/loose/.vexa/instructions/plan.md\n");
}

TEST_F(SpecifyProject, LinkedInstructionsFolder_IsRefusedByName_AndNothingLandsWhereItLeads) {
  home_.Write("elsewhere/plan.md", "keep me\n");
  std::filesystem::create_symlink(home_.path() + "/elsewhere", proj_ + "/.vexa/instructions");
  ProcessRun r = RunIn("proj", {"specify", "instructions", "plan"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + proj_ +
                       "/.vexa/instructions is a symbolic link; the instructions are written only into real folders "
                       "of the project\n");
  EXPECT_EQ(home_.Read("elsewhere/plan.md"), "keep me\n");
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/elsewhere/.gitignore"));
}

// However the folder is given, the declare and remove messages name the state file by its
// absolute, clean path.
TEST_F(SpecifyProject, ProbeMessages_NameTheStateFileOneWay) {
  home_.Write("proj/probe.sh", "cat >/dev/null\n");
  home_.Write("loose/probe.sh", "cat >/dev/null\n");
  struct Case {
    const char* folder;  // the working folder, below the home folder
    const char* dir;     // the --dir value
    std::string root;
  } cases[] = {
      {"proj/sub", "", proj_},
      {"", "proj/", proj_},
      {"proj", "./sub/../", proj_},
      {"loose", "", home_.path() + "/loose"},
      {"", "loose//", home_.path() + "/loose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.dir);
    std::vector<std::string> dir;
    if (*c.dir != '\0') dir = {"--dir", c.dir};
    std::vector<std::string> declare = {"specify", "probes", "declare", "mine", "--answers", "a", "--does", "b",
                                        "--effect", "passive", "--program", "sh", "--arg", "probe.sh"};
    declare.insert(declare.end(), dir.begin(), dir.end());
    ProcessRun declared = RunIn(c.folder, declare);
    ASSERT_EQ(declared.status, 0) << declared.err;
    EXPECT_EQ(declared.out,
              "declared mine in " + c.root + "/.vexa/exit-conditions.yaml; it waits for approval before it runs\n");
    std::vector<std::string> remove = {"specify", "probes", "remove", "mine"};
    remove.insert(remove.end(), dir.begin(), dir.end());
    ProcessRun removed = RunIn(c.folder, remove);
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed mine from " + c.root + "/.vexa/exit-conditions.yaml\n");
  }

  ProcessRun outside = RunIn("proj", {"specify", "probes", "declare", "out", "--answers", "a", "--does", "b",
                                      "--effect", "passive", "--program", "../../../../bin/sh"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err,
            "Error: the probe cannot be approved or run: ../../../../bin/sh is outside the project, or leads out "
            "of it\n");
  EXPECT_EQ(home_.Read("proj/.vexa/exit-conditions.yaml").find("../../../../bin/sh"), std::string::npos);
}

}  // namespace
}  // namespace vexa::e2e
