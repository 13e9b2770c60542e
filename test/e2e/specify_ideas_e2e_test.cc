// `vexa specify idea`, `run` and their gate, mock, task and thread actions as a user and a
// coding agent run them: a throwaway git project with an e-mail for identity, the record
// written into its `.vexa/record/`, and person-only decisions given at a terminal (`script`)
// or refused from a pipe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

class SpecifyIdeasE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Write("proj/a.txt", "hi\n");
    ASSERT_EQ(std::system(("cd " + ShellQuoted(proj_) +
                           " && git init -q -b main . && git config user.email ann@example.org && git add a.txt && "
                           "git -c user.name=ann commit -q -m first")
                              .c_str()),
              0);
  }
  ProcessRun Vexa(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), "specify");
    args.insert(args.end(), {"--dir", proj_});
    return RunVexa(home_, args, env);
  }
  ProcessRun AtTerminal(std::vector<std::string> args) {
    args.insert(args.begin(), "specify");
    args.insert(args.end(), {"--dir", proj_});
    return RunVexaAtTerminal(home_, args);
  }

  Home home_;
  std::string proj_ = home_.path() + "/proj";
};

TEST_F(SpecifyIdeasE2E, NewListShow) {
  ProcessRun made = Vexa({"idea", "new", "Add", "login", "--lane", "internal"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "started idea add-login\n");
  ProcessRun list = Vexa({"idea", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "In motion 1 · Needs you 0 · Running 0 · With others 0 · Shipped 0\n\n"
            "IDEA       STATION   STATE  NOW                       COST   DAYS\n"
            "add-login  discover  idle   Ready for /vexa:discover  $0.00  0\n");
  ProcessRun show = Vexa({"idea", "show", "add-login", "--json"});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("\n  \"running\": null,\n"), std::string::npos) << show.out;
  EXPECT_TRUE(std::filesystem::exists(proj_ + "/.vexa/record/add-login/idea.json"));
}

TEST_F(SpecifyIdeasE2E, RunStart_BranchWithoutAnIdea_IsNotRecorded) {
  ProcessRun r = Vexa({"run", "start", "--station", "plan", "--command", "/vexa:plan"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no idea matches the branch main; this run is not recorded\n");
  EXPECT_FALSE(std::filesystem::exists(proj_ + "/.vexa/record"));
}

TEST_F(SpecifyIdeasE2E, ImplementRun_NotesWhyNoMakeupWasRead_AndAgentsRecordTasks) {
  // Committed, so that the run starts from a clean working tree and the makeup is asked for.
  home_.Write("proj/specs/001-login/tasks.md", "## Phase 1: Build\n- [ ] T1 [P] One\n- [ ] T2 [P] Two\n");
  ASSERT_EQ(std::system(("cd " + ShellQuoted(proj_) + " && git add specs && git -c user.name=ann commit -q -m tasks")
                            .c_str()),
            0);
  ASSERT_EQ(Vexa({"idea", "new", "Add", "login", "--lane", "internal", "--spec", "001-login"}).status, 0);
  ProcessRun start =
      Vexa({"run", "start", "--station", "implement", "--command", "/vexa:implement", "--idea", "add-login"});
  ASSERT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(start.err, "");
  ASSERT_TRUE(start.out.starts_with("run r-")) << start.out;
  const std::string run = start.out.substr(4, start.out.find(' ', 4) - 4);

  std::string events;
  for (const auto& e : std::filesystem::directory_iterator(proj_ + "/.vexa/record/add-login")) {
    if (e.path().filename().string().find(".events.") != std::string::npos) {
      events += home_.Read("proj/.vexa/record/add-login/" + e.path().filename().string());
    }
  }
  // No service of the project runs on this machine: the run start notes where to start one.
  EXPECT_NE(events.find("\"kind\":\"makeup\",\"what\":\"before\",\"note\":\"no service's makeup was read: no service "
                        "running from " + proj_ + " was found under the local runtime"),
            std::string::npos)
      << events;

  ProcessRun plain = Vexa({"run", "task", "start", "--run", run, "--task", "T1", "--agent", "agent-1"});
  ProcessRun json = Vexa({"run", "task", "start", "--run", run, "--task", "T2", "--agent", "agent-2", "--json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(plain.out, "{\"task\":\"T1\",\"instructions\":[]}\n");
  EXPECT_EQ(json.out, "{\"task\":\"T2\",\"instructions\":[]}\n");

  ProcessRun thread = Vexa({"run", "thread", "start", "--run", run, "--agent", "agent-1", "--title", "Read the docs"});
  EXPECT_NE(thread.out.find("{\"id\":\"TH-1\",\"run\":\"" + run + "\""), std::string::npos) << thread.out << thread.err;
}

TEST_F(SpecifyIdeasE2E, RunClose_WithoutOutcome_OutsideAConsoleRun) {
  ProcessRun r = Vexa({"run", "close", "--run", "r-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: --outcome is required to close run r-1: ok, failed, stopped or waiting\n");
}

TEST_F(SpecifyIdeasE2E, GateApproval_OnlyAtATerminal_WithAVersion) {
  ASSERT_EQ(Vexa({"idea", "new", "Add", "login", "--lane", "internal"}).status, 0);
  ProcessRun piped = Vexa({"idea", "gate", "approve", "add-login", "G-1", "--version", "1"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "Error: a review gate is approved by a person, at an interactive terminal, and standard input is not "
            "one; run the command in a terminal (in Git Bash's mintty, prefix it with winpty, or use the Windows "
            "console), or approve it in the console\n");
  ProcessRun zero = AtTerminal({"idea", "gate", "approve", "add-login", "G-1", "--version", "0"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.out,
            "Error: --version names the version of the gate approved, as vexa specify idea gate list shows it\n");
  ProcessRun mock = Vexa({"idea", "mock", "accept", "add-login", "home"});
  EXPECT_EQ(mock.status, 1);
  EXPECT_NE(mock.err.find("a mock is accepted or sent back by a person, at an interactive terminal"),
            std::string::npos)
      << mock.err;
}

TEST_F(SpecifyIdeasE2E, Groups_ListTheirChildrenInTheFlowsOrder) {
  auto children = [&](const std::string& group) {
    ProcessRun r = RunVexa(home_, {"specify", group, "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string names;
    size_t at = r.out.find("Available Commands:\n");
    if (at == std::string::npos) return names;
    for (size_t i = at + 20; i < r.out.size() && r.out.compare(i, 2, "  ") == 0;) {
      size_t end = r.out.find(' ', i + 2);
      names += (names.empty() ? "" : " ") + r.out.substr(i + 2, end - i - 2);
      i = r.out.find('\n', i) + 1;
    }
    return names;
  };
  EXPECT_EQ(children("idea"),
            "new list show approve decline reverse send-back lane limit run-limit decisions pause resume drop next "
            "link owner mock gate");
  EXPECT_EQ(children("ideas"), "adopt");
  EXPECT_EQ(children("run"), "start close task thread");
}

}  // namespace
}  // namespace vexa::e2e
