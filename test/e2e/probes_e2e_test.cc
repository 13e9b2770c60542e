// `vexa specify probes`, `auditor-test` and `extension verify` as a user runs them: a git project
// in a throwaway home, shell-script probes and auditors, approvals given at a terminal that
// `script` provides, and an interrupt that ends a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test/e2e/vexa_process.h"
#include "test/support/paths.h"

namespace vexa::e2e {
namespace {

constexpr char kProbe[] =
    "#!/bin/sh\n"
    "cat >/dev/null\n"
    "echo '{\"version\":1,\"probe\":\"fake\",\"examined\":1,\"findings\":[]}'\n";

class ProbesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Write("proj/.vexa/.keep", "");
    ASSERT_EQ(std::system(("git init -q " + proj_ + " && git -C " + proj_ + " config user.email ann@example.org")
                              .c_str()),
              0);
  }
  void Executable(const std::string& rel, const std::string& body) {
    home_.Write(rel, body);
    std::filesystem::permissions(home_.path() + "/" + rel, std::filesystem::perms::owner_all);
  }
  ProcessRun Vexa(std::vector<std::string> args) {
    args.insert(args.begin(), "specify");
    auto dash = std::find(args.begin(), args.end(), "--");
    args.insert(dash, {"--dir", proj_});
    return RunVexa(home_, args);
  }
  // The program run at a terminal, in the project.
  ProcessRun AtTerminal(std::vector<std::string> args) {
    args.insert(args.begin(), "specify");
    args.insert(args.end(), {"--dir", proj_});
    return RunAtTerminal(home_, args);
  }

  Home home_;
  std::string proj_ = home_.path() + "/proj";
};

TEST_F(ProbesE2E, ListInABareProjectPrintsTheCapabilitiesAndThePicker) {
  ProcessRun r = Vexa({"probes", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("capabilities: ")) << r.out;
  EXPECT_NE(r.out.find("\nabsent:       "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("copy, database, declared, deps, execute, http, rebuild, source, toolchain, traffic\n\n"
                       "Which probes should run? Defaults for `read` are marked ●.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(
      r.out.ends_with("  Enter to accept the defaults, or name the changes:\n    +clock +concurrency -appearance\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(ProbesE2E, DeclaredProbeWaitsForAPersonAtATerminal) {
  Executable("proj/fake.sh", kProbe);
  ProcessRun declared = Vexa({"probes", "declare", "fake", "--answers", "What is there?", "--does",
                              "Reads the project", "--effect", "passive", "--program", "./fake.sh"});
  ASSERT_EQ(declared.status, 0) << declared.err;
  EXPECT_EQ(declared.out,
            "declared fake in " + proj_ + "/.vexa/exit-conditions.yaml; it waits for approval before it runs\n");

  ProcessRun piped = Vexa({"probes", "approve", "fake", "--seen", "0"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "Error: an approval is a person's answer, given at an interactive terminal, and standard input is not "
            "one; run the command in a terminal (in Git Bash's mintty, prefix it with winpty, or use the Windows "
            "console)\n");

  ProcessRun shown = AtTerminal({"probes", "approve", "fake"});
  EXPECT_EQ(shown.status, 1);
  const std::string marker = "\nApprove it with --seen ";
  size_t at = shown.out.find(marker);
  ASSERT_NE(at, std::string::npos) << shown.out;
  const std::string digest = shown.out.substr(at + marker.size(), 64);
  EXPECT_EQ(shown.out,
            "fake:\n"
            "  answers: What is there?\n"
            "  does:    Reads the project\n"
            "  effect:  passive\n"
            "  needs:   nothing\n"
            "  command: ./fake.sh\n" +
                marker + digest + "\nError: nothing approved: --seen names what you read\n");
  ProcessRun waiting = Vexa({"probes", "test", "fake"});
  EXPECT_TRUE(waiting.out.starts_with("fake has not been approved to run.\n")) << waiting.out;

  ProcessRun approved = AtTerminal({"probes", "approve", "fake", "--seen", digest});
  EXPECT_EQ(approved.status, 0) << approved.out;
  EXPECT_TRUE(approved.out.starts_with("approved fake, as ann@example.org:\n")) << approved.out;
  ProcessRun tested = Vexa({"probes", "test", "fake"});
  EXPECT_TRUE(tested.out.ends_with("verdict: examined 1, 0 finding(s)\n")) << tested.out;
}

TEST_F(ProbesE2E, ExtensionVerifyReportsEachCheckAndAVerdict) {
  // Reads its request, but answers every project alike: advice, not a broken rule.
  home_.Write("proj/auditor.sh",
              "in=$(cat)\ncase \"$in\" in *'\"version\":1,'*) echo '{\"status\":\"green\"}' ;; *) echo "
              "'{\"status\":\"open\"}' ;; esac\n");
  ProcessRun r = Vexa({"extension", "verify", "--", "sh", "auditor.sh"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("verifying [sh auditor.sh] as auditor\n\n  ✓ completes          answered in "))
      << r.out;
  EXPECT_NE(r.out.find("  ✗ reads-the-request  answered a request naming a different project identically"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\nSpeaks the contract. 1 thing(s) worth a look above.\n")) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(ProbesE2E, RunRefusesADatabaseValueAndRecordsNothing) {
  ProcessRun r = Vexa({"probes", "run", "--debug", "--database-var", "postgres://ann:s3cret@db/shop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(proj_ + "/.vexa/discovery/run.json"));
}

TEST_F(ProbesE2E, InterruptEndsARunAndItIsStillRecorded) {
  // The probe says it has started, then waits far longer than any test.
  Executable("proj/slow.sh", "#!/bin/sh\ncat >/dev/null\ntouch started\nsleep 300\n");
  ASSERT_EQ(Vexa({"probes", "declare", "slow", "--answers", "Is it slow?", "--does", "Waits", "--effect",
                  "passive", "--program", "./slow.sh"})
                .status,
            0);
  ProcessRun shown = AtTerminal({"probes", "approve", "slow"});
  size_t at = shown.out.find("--seen ");
  ASSERT_NE(at, std::string::npos) << shown.out;
  ASSERT_EQ(AtTerminal({"probes", "approve", "slow", "--seen", shown.out.substr(at + 7, 64)}).status, 0);

  const std::string out = home_.path() + "/run.out";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(home_.path().c_str()) != 0) _exit(126);
    FILE* f = freopen(out.c_str(), "w", stdout);
    if (f == nullptr || freopen((out + ".err").c_str(), "w", stderr) == nullptr) _exit(126);
    setenv("HOME", home_.path().c_str(), 1);
    setenv("VEXA_CLI_DISABLE_VERSION_CHECK", "true", 1);
    execl(VEXA_BINARY, VEXA_BINARY, "specify", "probes", "run", "--probe", "+slow", "--dir", proj_.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Waits for the probe to start (bounded, so a failure cannot stall the suite).
  for (int i = 0; i < 600 && !std::filesystem::exists(proj_ + "/started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(std::filesystem::exists(proj_ + "/started"));
  kill(pid, SIGINT);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << home_.Read("run.out.err");
  const std::string printed = home_.Read("run.out");
  EXPECT_NE(printed.find("  failed   slow           "), std::string::npos) << printed;
  EXPECT_TRUE(printed.ends_with("\nrecorded in .vexa/discovery/run.json\n")) << printed;
  EXPECT_TRUE(std::filesystem::exists(proj_ + "/.vexa/discovery/run.json"));
}

}  // namespace
}  // namespace vexa::e2e
