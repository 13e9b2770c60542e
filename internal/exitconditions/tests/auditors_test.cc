// The repository and toolchain auditors against real git repositories and shell fakes of gh,
// mvn and vale on a private PATH; command auditors as /bin/sh scripts; the harness, coverage
// and adequacy auditors over fixture projects.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/hash.h"
#include "internal/exitconditions/builtin_auditors.h"
#include "internal/exitconditions/tests/temp_project.h"
#include "internal/extension/contract.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/parse.h"

namespace vexa::exitconditions {
namespace {

namespace fs = std::filesystem;

const Context& Bg() {
  static const Context ctx = Context::Background();
  return ctx;
}

// A project folder with a private bin folder first on PATH for the fakes.
class AuditorTest : public TempProject {
 protected:
  void SetUp() override {
    TempProject::SetUp();
    bin_ = root_ + ".bin";
    fs::create_directories(bin_);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", (bin_ + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(bin_, ec);
    TempProject::TearDown();
  }
  void Sh(const std::string& script, const std::string& dir = "") {
    std::string cmd = "cd '" + (dir.empty() ? root_ : dir) + "' && (" + script + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
  }
  // A fake program that records its arguments, one a line, then prints `out` and exits `code`.
  void Fake(const std::string& name, const std::string& out, int code) {
    std::string path = bin_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << bin_ << "/"
                        << name << ".argv'\nprintf '%b' '" << out << "'\nexit " << code << "\n";
    ::chmod(path.c_str(), 0755);
  }
  std::string Argv(const std::string& name) {
    auto r = fsutil::ReadFile(bin_ + "/" + name + ".argv");
    return r.ok() ? *r : "<not run>";
  }
  void Commit(const std::string& msg, const std::string& dir = "") {
    Sh("git add -A && git -c user.name=t -c user.email=t@example.com commit -q -m '" + msg + "'",
       dir);
  }
  void InitRepo() {
    Sh("git init -q -b main .");
    Write("README.md", "hello\n");
    Commit("first");
  }
  std::string bin_;
  std::string oldPath_;
};

}  // namespace

bool operator==(const AuditAnswer& a, const AuditAnswer& b) {
  return a.status == b.status && a.detail == b.detail;
}

void PrintTo(const AuditAnswer& a, std::ostream* os) { *os << a.status << " \"" << a.detail << "\""; }

namespace {

AuditAnswer A(std::string_view status, std::string detail) {
  return {std::string(status), std::move(detail)};
}

// ---- git -------------------------------------------------------------------------------------

TEST_F(AuditorTest, GitClean_AnswersEachRepositoryState) {
  InitRepo();
  EXPECT_EQ(auditGitClean(Bg(), root_),
            A(kStatusOpen,
              "working tree clean. No remote is configured, so the work has not reached an "
              "upstream where CI/CD takes over."));

  Write("a.txt", "1\n");
  Write("b.txt", "2\n");
  EXPECT_EQ(auditGitClean(Bg(), root_), A(kStatusRed, "2 uncommitted change(s)"));
  Commit("two");

  std::string upstream = root_ + ".up";
  Sh("git init -q --bare '" + upstream + "' && git remote add origin '" + upstream + "'");
  EXPECT_EQ(auditGitClean(Bg(), root_),
            A(kStatusRed, "working tree clean, but main has no upstream: its commits are not pushed"));

  Sh("git push -q -u origin main");
  EXPECT_EQ(auditGitClean(Bg(), root_),
            A(kStatusGreen, "working tree clean; main is pushed to its upstream as of the last fetch"));

  for (int i = 0; i < 3; ++i) {
    Write("c.txt", std::to_string(i));
    Commit("more");
  }
  EXPECT_EQ(auditGitClean(Bg(), root_),
            A(kStatusRed, "working tree clean, but main has 3 commit(s) not pushed to its upstream"));

  Sh("git checkout -q --detach");
  EXPECT_EQ(auditGitClean(Bg(), root_),
            A(kStatusGreen, "working tree clean; HEAD is detached, so pushing was not checked"));
  std::error_code ec;
  fs::remove_all(upstream, ec);
}

TEST_F(AuditorTest, GitAuditors_RefusedRepository_AnswerTheRefusal) {
  InitRepo();
  Sh("git config core.pager 'touch ran'");
  for (const AuditAnswer& got : {auditGitClean(Bg(), root_), auditGitSecrets(Bg(), root_),
                                 auditNoBuildOutput(Bg(), root_)}) {
    EXPECT_EQ(got.status, kStatusOpen);
    EXPECT_TRUE(got.detail.starts_with("git is not run in ")) << got.detail;
  }
  EXPECT_FALSE(fs::exists(root_ + "/ran"));
}

TEST_F(AuditorTest, GitSecrets_SixCharactersInQuotesIsASecret) {
  InitRepo();
  EXPECT_EQ(auditGitSecrets(Bg(), root_), A(kStatusGreen, "no committed secrets detected"));
  Write("conf.txt", "API_KEY = \"12345\"\n");
  Commit("five");
  EXPECT_EQ(auditGitSecrets(Bg(), root_), A(kStatusGreen, "no committed secrets detected"));
  Write("conf.txt", "db_PassWord: 'abcdef'\n");
  Commit("six");
  EXPECT_EQ(auditGitSecrets(Bg(), root_), A(kStatusRed, "possible committed secret"));
}

TEST_F(AuditorTest, NoBuildOutput_FlagsFragmentsAnywhereInTheFixedOrder) {
  InitRepo();
  EXPECT_EQ(auditNoBuildOutput(Bg(), root_), A(kStatusGreen, "no build output tracked"));
  Write("web/build/app.js", "x");
  Write("src/main/target/Out.class", "x");
  Commit("out");
  EXPECT_EQ(auditNoBuildOutput(Bg(), root_), A(kStatusRed, "build output is tracked: target, build"));
}

// ---- files -----------------------------------------------------------------------------------

TEST_F(AuditorTest, ADR_CountsRecordsWithADecision) {
  EXPECT_EQ(auditADR(root_), A(kStatusRed, "no ADR directory"));
  Write("docs/adr/README.md", "# Decision\nread me\n");
  Write("docs/adr/0000-template.md", "## Decision\nfill in\n");
  Write("adr/0002-empty.md", "# Title\n## Decision\n\n\n## Consequences\nsome\n");
  EXPECT_EQ(auditADR(root_),
            A(kStatusRed, "docs/adr holds no decision record with a decision in it"));
  Write("adr/0001-use-x.md", "# Use X\n\n## Decision\nWe use X.\n");
  EXPECT_EQ(auditADR(root_), A(kStatusGreen, "adr holds 1 decision record(s)"));
  EXPECT_TRUE(hasDecision("### Decision outcome\n  chosen\n"));
  EXPECT_FALSE(hasDecision("## Context\ntext\n## Decisions\n"));
}

TEST_F(AuditorTest, DetectSurfaces_SkipsBuildFoldersButNotTheProjectItself) {
  std::string project = root_ + "/build";
  fs::create_directories(project);
  auto write = [&](const std::string& rel) {
    fs::create_directories(fs::path(project + "/" + rel).parent_path());
    std::ofstream(project + "/" + rel) << "x";
  };
  write("pom.xml");
  write("web/package.json");
  write("web/build/go.mod");
  write("web/node_modules/x/package.json");
  write("svc/requirements.txt");
  write("svc/pyproject.toml");
  write("svc/build.gradle");
  write("svc/build.gradle.kts");
  fs::create_directories(project + "/linked");
  fs::create_symlink(project + "/web", project + "/linked/web");
  std::vector<Surface> want = {
      {"", "pom.xml", "maven", "code"},
      {"svc", "build.gradle", "gradle", "code"},
      {"svc", "pyproject.toml", "python", "code"},
      {"web", "package.json", "node", "code"},
  };
  EXPECT_EQ(DetectSurfaces(project), want);
}

TEST_F(AuditorTest, DepsPinned_NamesModulesWithoutLockFiles) {
  Write("package.json", "{}");
  Write("sub/package.json", "{}");
  Write("sub/yarn.lock", "");
  Write("tool/go.mod", "module x\n");
  EXPECT_EQ(auditDepsPinned(root_), A(kStatusRed, "no lockfile for: . (node), tool (go)"));
  Write("package-lock.json", "{}");
  Write("tool/go.sum", "");
  EXPECT_EQ(auditDepsPinned(root_), A(kStatusGreen, "dependencies pinned"));
}

TEST_F(AuditorTest, FindInvariantTests_ExactSuffixesInByteOrder) {
  Write("src/test/java/com/x/OrderInvariantsTest.java", "");
  Write("src/test/java/InvariantTest.java", "");
  Write("src/test/java/com/x/OrderInvariantTests.java", "");
  Write("src/test/java/com/x/orderinvarianttest.java", "");
  std::vector<std::string> want = {"InvariantTest.java", "com/x/OrderInvariantsTest.java"};
  EXPECT_EQ(findInvariantTests(root_), want);
}

// ---- outside programs ---------------------------------------------------------------------------

TEST_F(AuditorTest, CIGreen_AsksGhForTheBranchAndReadsTheConclusion) {
  InitRepo();
  Fake("gh", "success\n", 0);
  EXPECT_EQ(auditCIGreen(Bg(), root_), A(kStatusGreen, "latest CI run on main succeeded"));
  EXPECT_EQ(Argv("gh"), "run\nlist\n-b\nmain\n-L\n1\n--json\nconclusion\n-q\n.[0].conclusion\n");
  Fake("gh", "failure", 0);
  EXPECT_EQ(auditCIGreen(Bg(), root_), A(kStatusRed, "latest CI run on main: failure"));
  Fake("gh", "", 0);
  EXPECT_EQ(auditCIGreen(Bg(), root_), A(kStatusOpen, "no CI runs found for main"));
  Fake("gh", "boom", 4);
  EXPECT_EQ(auditCIGreen(Bg(), root_), A(kStatusOpen, "gh run list failed"));
  Sh("git checkout -q --detach");
  Fake("gh", "success", 0);
  EXPECT_EQ(auditCIGreen(Bg(), root_), A(kStatusGreen, "latest CI run on HEAD succeeded"));
  EXPECT_EQ(Argv("gh"), "run\nlist\n-L\n1\n--json\nconclusion\n-q\n.[0].conclusion\n");
}

TEST_F(AuditorTest, Maven_ReadsTheFirstErrorLine) {
  Fake("mvn", "[INFO] x\\n[ERROR] Failed to compile  \\n[ERROR] second\\n", 1);
  EXPECT_EQ(auditMavenCompile(Bg(), root_), A(kStatusRed, "[ERROR] Failed to compile"));
  EXPECT_EQ(Argv("mvn"), "-B\n-q\ncompile\n");
  Fake("mvn", "error, but not Maven's own\\n", 1);
  EXPECT_EQ(auditMavenDeps(Bg(), root_), A(kStatusRed, "maven build failed"));
  Fake("mvn", "", 0);
  EXPECT_EQ(auditMavenTest(Bg(), root_),
            A(kStatusGreen, "mvn verify passed (unit and integration tests)"));
  EXPECT_EQ(Argv("mvn"), "-B\n-q\nverify\n");
}

TEST_F(AuditorTest, EntityInvariants_RunsOnlyTheInvariantTests) {
  Fake("mvn", "", 0);
  AuditAnswer none = auditEntityInvariants(Bg(), root_);
  EXPECT_EQ(none.status, kStatusOpen);
  EXPECT_TRUE(none.detail.starts_with("no invariant tests: write a test class named "));
  EXPECT_EQ(Argv("mvn"), "<not run>");
  Write("src/test/java/a/OrderInvariantTest.java", "");
  Write("src/test/java/a/CartInvariantsTest.java", "");
  EXPECT_EQ(auditEntityInvariants(Bg(), root_),
            A(kStatusGreen,
              "invariant tests passed: a/CartInvariantsTest.java, a/OrderInvariantTest.java"));
  EXPECT_EQ(Argv("mvn"),
            "-B\n-q\ntest\n-Dtest=*InvariantTest,*InvariantsTest\n"
            "-Dsurefire.failIfNoSpecifiedTests=true\n");
  Fake("mvn", "[ERROR] Tests run: 2, Failures: 1\\n", 1);
  EXPECT_EQ(auditEntityInvariants(Bg(), root_),
            A(kStatusRed, "invariant tests failed: [ERROR] Tests run: 2, Failures: 1"));
}

TEST_F(AuditorTest, ContentVale_UsesTheDocsConfigElseTheProjectOne) {
  Fake("vale", "", 0);
  EXPECT_EQ(auditContentVale(Bg(), root_), A(kStatusGreen, "prose conforms to the content style"));
  EXPECT_EQ(Argv("vale"), "--config\n" + root_ + "/.vale.ini\ndocs\n");
  Write("docs/.vale.ini", "");
  Fake("vale", "docs/a.md:1:1: Error: passive voice\\n", 1);
  EXPECT_EQ(auditContentVale(Bg(), root_), A(kStatusRed, "docs/a.md:1:1: Error: passive voice"));
  EXPECT_EQ(Argv("vale"), "--config\n" + root_ + "/docs/.vale.ini\ndocs\n");
  Fake("vale", "warnings only\\n", 2);
  EXPECT_EQ(auditContentVale(Bg(), root_), A(kStatusRed, "content style violations"));
}

TEST_F(AuditorTest, RequirementMet_ByTool) {
  Fake("vale", "", 0);
  Fake("mvn", "", 0);
  Fake("gh", "", 0);
  EXPECT_TRUE(requirementMet(Bg(), root_, ""));
  EXPECT_TRUE(requirementMet(Bg(), root_, "vale"));
  EXPECT_FALSE(requirementMet(Bg(), root_, "maven"));  // no pom.xml
  EXPECT_FALSE(requirementMet(Bg(), root_, "git"));
  // Not a repository: git's complaint is no remote.
  EXPECT_FALSE(requirementMet(Bg(), root_, "github"));
  EXPECT_FALSE(requirementMet(Bg(), root_, "docker"));
  Write("pom.xml", "<project/>");
  EXPECT_TRUE(requirementMet(Bg(), root_, "maven"));
  InitRepo();
  EXPECT_TRUE(requirementMet(Bg(), root_, "git"));
  EXPECT_FALSE(requirementMet(Bg(), root_, "github"));
  Sh("git remote add origin https://example.com/x.git");
  EXPECT_TRUE(requirementMet(Bg(), root_, "github"));
  EXPECT_EQ(unmetText("maven"),
            "needs maven — install it, or run this check where it is available");
}

TEST_F(AuditorTest, LiveService_TheLocalDaemonsPidNamesARunningProcess) {
  const char* home = std::getenv("HOME");
  std::string oldHome = home ? home : "";
  ::setenv("HOME", root_.c_str(), 1);
  EXPECT_FALSE(requirementMet(Bg(), root_, "live-service"));
  Write(".vexa/local/daemon.pid", std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(requirementMet(Bg(), root_, "live-service"));
  Write(".vexa/local/daemon.pid", "2147483647");
  EXPECT_FALSE(requirementMet(Bg(), root_, "live-service"));
  Write(".vexa/local/daemon.pid", "-1");
  EXPECT_FALSE(requirementMet(Bg(), root_, "live-service"));
  ::setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(AuditorTest, RunCommand_MergesStreamsAndCountsEveryLine) {
  RunOutput r = runCommand(Bg(), root_, "", {"/bin/sh", "-c", "echo out; echo err >&2; exit 7"});
  EXPECT_EQ(r.output, "out\nerr\n");
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(runCommand(Bg(), root_, "", {}).output, "no command");
  RunOutput missing = runCommand(Bg(), root_, "", {"no-such-program-here"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.output.find("no-such-program-here"), std::string::npos);
  // Past the cap the output is drained and dropped, but every line is counted.
  RunOutput big = runCommand(Bg(), root_, "",
                             {"/bin/sh", "-c", "yes 0123456789abcdef | head -n 1100000"});
  EXPECT_EQ(big.code, 0);
  EXPECT_EQ(big.output.size(), kOutputCap);
  EXPECT_TRUE(big.cut);
  EXPECT_EQ(big.lineFeeds, 1100000u);
  // PATH entries that are relative never resolve a program.
  Write("tool", "#!/bin/sh\necho ran\n");
  ::chmod((root_ + "/tool").c_str(), 0755);
  ::setenv("PATH", (".:" + oldPath_).c_str(), 1);
  EXPECT_FALSE(onPath("tool"));
  EXPECT_NE(runCommand(Bg(), root_, "", {"tool"}).output, "ran\n");
}

// ---- command auditors -------------------------------------------------------------------------

class CommandAuditorTest : public AuditorTest {
 protected:
  AuditorSpec Script(const std::string& body) {
    std::string path = bin_ + "/auditor.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    AuditorSpec spec;
    spec.run = {"/bin/sh", path};
    return spec;
  }
  AuditAnswer Run(const AuditorSpec& spec) {
    return runCommandAuditor(Bg(), root_, "C-1", "holds", "passes", spec);
  }
};

TEST_F(CommandAuditorTest, AnswersOfTheContract) {
  struct Case {
    std::string body;
    AuditAnswer want;
  };
  std::vector<Case> cases = {
      {"printf '{\"version\":1,\"status\":\"GREEN\"}'\n",
       A(kStatusOpen, "the answer names status \"GREEN\"")},
      {"exit 0\n", A(kStatusGreen, "check passed")},
      {"echo '  first complaint  ' >&2\necho later >&2\nexit 3\n",
       A(kStatusRed, "first complaint")},
      {"exit 2\n", A(kStatusRed, "check failed")},
      {"printf '\\357\\273\\277 {\"version\":1,\"status\":\"red\",\"reason\":\"two gaps\"}'\nexit 0\n",
       A(kStatusRed, "two gaps")},
      {"echo '{\"version\":1,\"status\":\"green\",\"reason\":\"ok\"}'\nexit 9\n",
       A(kStatusGreen, "ok")},
      {"echo '{\"version\":2,\"status\":\"green\"}'\n",
       A(kStatusOpen, "the answer speaks version 2; this build speaks 1")},
      {"echo '{not json'\n", A(kStatusOpen, "")},  // detail checked by prefix below
  };
  for (const Case& c : cases) {
    AuditAnswer got = Run(Script(c.body));
    if (c.want.detail.empty()) {
      EXPECT_EQ(got.status, kStatusOpen) << c.body;
      EXPECT_TRUE(got.detail.starts_with("the answer is not JSON: ")) << got.detail;
      continue;
    }
    EXPECT_EQ(got, c.want) << c.body;
  }
}

TEST_F(CommandAuditorTest, TimeLimitEndsAHangingAuditor) {
  AuditorSpec spec = Script("sleep 30\n");
  spec.timeout = std::chrono::milliseconds(300);
  AuditAnswer got = Run(spec);
  EXPECT_EQ(got.status, kStatusOpen);
  EXPECT_TRUE(got.detail.starts_with("timed out after")) << got.detail;
}

TEST_F(CommandAuditorTest, ReadsTheRequestInItsModule) {
  Write("svc/x", "");
  AuditorSpec spec = Script("pwd > '" + bin_ + "/pwd'\ncat > '" + bin_ + "/req'\n");
  spec.appliesTo.module = "svc";
  auto params = yaml::Parse("b: 1\na: \"<x>\"\n");
  ASSERT_TRUE(params.ok());
  spec.params = *params;
  EXPECT_EQ(Run(spec), A(kStatusGreen, "check passed"));
  auto real = fsutil::ResolveLinks(root_ + "/svc");
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(Read("../" + fs::path(bin_).filename().string() + "/pwd"), *real + "\n");
  std::string req = Read("../" + fs::path(bin_).filename().string() + "/req");
  EXPECT_NE(req.find("\"kind\":\"auditor\""), std::string::npos) << req;
  EXPECT_NE(req.find("\"module\":\"svc\""), std::string::npos) << req;
  EXPECT_NE(req.find("\"id\":\"C-1\""), std::string::npos) << req;
  EXPECT_NE(req.find("\"pass\":\"passes\""), std::string::npos) << req;
  EXPECT_NE(req.find("\"params\""), std::string::npos) << req;
}

TEST_F(CommandAuditorTest, ParametersThatAreNotTextRunNothing) {
  // Bytes under !!binary that are not UTF-8 cannot go into the JSON request: the auditor is
  // not started and the condition stays open with the reason, rather than the program aborting.
  AuditorSpec spec = Script("touch '" + bin_ + "/ran'\n");
  auto params = yaml::Parse("key: !!binary /w==\n");
  ASSERT_TRUE(params.ok());
  spec.params = *params;
  AuditAnswer got = Run(spec);
  EXPECT_EQ(got.status, kStatusOpen);
  EXPECT_NE(got.detail.find("!!binary"), std::string::npos) << got.detail;
  EXPECT_FALSE(fs::exists(bin_ + "/ran"));
  EXPECT_NO_THROW(signatureAuditorText(spec));
}

TEST_F(CommandAuditorTest, ModuleLeadingOutOfTheProjectRunsNothing) {
  std::string outside = root_ + ".out";
  fs::create_directories(outside);
  fs::create_symlink(outside, root_ + "/away");
  for (std::string module : {"../x", "/tmp", "a/../../b", "away"}) {
    AuditorSpec spec = Script("touch '" + bin_ + "/ran'\n");
    spec.appliesTo.module = module;
    EXPECT_EQ(Run(spec),
              A(kStatusOpen, "the auditor's module \"" + module + "\" leads out of the project"));
    EXPECT_FALSE(fs::exists(bin_ + "/ran")) << module;
  }
  std::error_code ec;
  fs::remove_all(outside, ec);
}

TEST(ReadAuditorAnswer, NoAnswerAndNoExitStatus_TakesStderrOrTheRunError) {
  EXPECT_EQ(ReadAuditorAnswer(true, "", "  \n", Error("exec: \"x\": not found")),
            A(kStatusOpen, "exec: \"x\": not found"));
  EXPECT_EQ(ReadAuditorAnswer(true, "", "\ncannot start\n", Error("boom")),
            A(kStatusOpen, "cannot start"));
  EXPECT_EQ(ReadAuditorAnswer(false, "  ", "", std::nullopt), A(kStatusGreen, "check passed"));
}

// ---- harness, coverage, adequacy ------------------------------------------------------------------

TEST_F(AuditorTest, Harness_AnswersInOrder) {
  std::vector<std::string> markers{std::string(kNonEnforcingMarker)};
  auto check = [&] { return harnessCheck(root_, "ci", 4, markers); };
  EXPECT_EQ(check(), A(kStatusRed, "no harness generated for ci"));
  Write(".vexa/harnesses.lock", "policy_version: [\n");
  EXPECT_EQ(check(), A(kStatusRed, "no harness generated for ci"));
  Write(".vexa/harnesses.lock", "policy_version: 3\nassets:\n  other: {path: x}\n");
  EXPECT_EQ(check(), A(kStatusRed, "no harness for ci"));
  Write(".vexa/harnesses.lock",
        "policy_version: 3\nassets:\n  ci:\n    path: .github/workflows/ci.yml\n    sig: abc\n");
  EXPECT_EQ(check(), A(kStatusRed, "ci harness is stale (policy moved)"));
  Write(".vexa/harnesses.lock", "policy_version: 4\nassets:\n  ci: {path: .github/workflows/ci.yml}\n");
  EXPECT_EQ(check(), A(kStatusRed, "harness asset missing: .github/workflows/ci.yml"));
  Write(".github/workflows/ci.yml", "jobs:\n  # continue-on-error: true\n");
  EXPECT_EQ(check(),
            A(kStatusRed, "ci harness is present but not enforcing (continue-on-error: true)"));
  Write(".github/workflows/ci.yml", "jobs:\n  test: {}\n");
  EXPECT_EQ(check(), A(kStatusGreen, "ci harness active"));
  // Without a company policy the lock must say 0, or leave the key out.
  EXPECT_EQ(harnessCheck(root_, "ci", 0, markers).detail, "ci harness is stale (policy moved)");
  Write(".vexa/harnesses.lock", "assets:\n  ci: {path: .github/workflows/ci.yml}\n");
  EXPECT_EQ(harnessCheck(root_, "ci", 0, markers), A(kStatusGreen, "ci harness active"));
}

ResolvedCondition AuditedCond(std::string id, std::string check, bool applicable = true) {
  ResolvedCondition c;
  c.id = std::move(id);
  c.check = std::move(check);
  c.applicable = applicable;
  c.invariant = "inv";
  c.pass = "pass";
  return c;
}

TEST_F(AuditorTest, Coverage_ModulesHarnessesAndDocs) {
  std::vector<ResolvedCondition> conds = {AuditedCond("A", "maven-test")};
  EXPECT_EQ(coverageCheck(root_, {}, {}, conds, {}, {}), A(kStatusGreen, "no surfaces detected"));
  Write("pom.xml", "");
  EXPECT_EQ(coverageCheck(root_, {}, {}, conds, {}, {}), A(kStatusGreen, "all surfaces covered"));
  Write("svc/package.json", "");
  Write("docs/guide/intro.adoc", "The Billingservice runs nightly.\n");
  Write("docs/notes.html", "Ledger\n");
  std::vector<std::string> required = {"ci", "", "ci", "deploy"};
  std::vector<std::string> documentable = {"Billing", "Ledger", "billing"};
  std::set<std::string> harnesses = harnessCoveredSet({AuditedCond("H", "harness:ci")}, {"deploy"});
  EXPECT_EQ(harnesses, (std::set<std::string>{"ci", "deploy"}));
  EXPECT_EQ(coverageCheck(root_, required, documentable, conds, {}, {"ci"}),
            A(kStatusRed, "uncovered: svc (node), harness:deploy, doc:Ledger, doc:billing"));
  ResolvedCondition svc = AuditedCond("B", "svc-check");
  svc.auditor = AuditorSpec{};
  svc.auditor->appliesTo.module = "svc";
  conds.push_back(svc);
  EXPECT_EQ(coverageCheck(root_, required, documentable, conds, {"Ledger", "billing"}, harnesses),
            A(kStatusGreen, "all surfaces covered"));
  // The meta conditions do not cover anything.
  EXPECT_EQ(coveredModules({AuditedCond(std::string(kMetaCoverageID), "git-clean"),
                            AuditedCond("X", "auditor-coverage"), AuditedCond("Y", "git-clean", false)}),
            std::set<std::string>{});
}

TEST(StateSignature, GoldenVectors) {
  AuditorSpec spec;
  spec.run = {"check", "<a&b>"};
  spec.timeout = std::chrono::seconds(90);
  auto params = yaml::Parse("z: {b: 2, a: [1, x]}\na: true\nn: 2.50\nm: 1.0\n");
  ASSERT_TRUE(params.ok());
  spec.params = *params;
  EXPECT_EQ(signatureAuditorText(spec),
            "{\"run\":[\"check\",\"\\u003ca\\u0026b\\u003e\"],\"applies_to\":{},"
            "\"timeout\":90000000000,\"params\":{\"a\":true,\"m\":1,\"n\":2.5,"
            "\"z\":{\"a\":[1,\"x\"],\"b\":2}}}");
  AuditorSpec bare;
  bare.appliesTo.module = "svc";
  EXPECT_EQ(signatureAuditorText(bare), "{\"run\":null,\"applies_to\":{\"module\":\"svc\"}}");

  ResolvedCondition a = AuditedCond("B-2", "git-clean");
  ResolvedCondition b = AuditedCond("A-1", "own");
  b.auditor = bare;
  std::vector<ResolvedCondition> conds = {a, b, AuditedCond("C", "x", false), AuditedCond("D", "")};
  EXPECT_EQ(StateSignature(conds),
            Sha256Hex("A-1|inv|pass|{\"run\":null,\"applies_to\":{\"module\":\"svc\"}}\n"
                      "B-2|inv|pass|builtin:git-clean"));
  EXPECT_EQ(StateSignature(conds),
            "e98175487ce5f5d555beca735b35c977350825eb3735d68fc4281ec024da8f70");
  EXPECT_EQ(StateSignature({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(AuditorTest, Adequacy_FollowsTheRecordedReview) {
  std::vector<ResolvedCondition> conds = {AuditedCond("B", "git-clean"), AuditedCond("A", "file-adr"),
                                         AuditedCond(std::string(kMetaAdequacyID), "adequacy-reviewed")};
  EXPECT_EQ(adequacyCheck(root_, {AuditedCond("A", "x", false)}), A(kStatusGreen, "no auditors to review"));
  EXPECT_EQ(adequacyCheck(root_, conds), A(kStatusOpen, "adversarial review not recorded yet"));
  ASSERT_TRUE(WriteReviewArtifact(root_, conds, "2026-12-17T08:00:00Z").ok());
  EXPECT_EQ(Read(".vexa/adequacy/review.json"),
            "{\n  \"signature\": \"" + StateSignature(conds) +
                "\",\n  \"covered\": [\n    \"A\",\n    \"B\"\n  ],\n  \"reviewed_at\": "
                "\"2026-12-17T08:00:00Z\"\n}");
  EXPECT_EQ(adequacyCheck(root_, conds), A(kStatusGreen, "adversarial review is current"));

  std::vector<ResolvedCondition> changed = conds;
  changed[0].pass = "a new pass text";
  EXPECT_EQ(adequacyCheck(root_, changed),
            A(kStatusOpen, "review is stale — re-run the adversarial review"));

  Write(".vexa/adequacy/review.json",
        "{\"signature\":\"" + StateSignature(conds) + "\",\"covered\":[\"B\"]}");
  EXPECT_EQ(adequacyCheck(root_, conds),
            A(kStatusOpen, "review doesn't cover all checks (missing A)"));
  Write(".vexa/adequacy/review.json", "{\"signature\": 3}");
  EXPECT_EQ(adequacyCheck(root_, conds), A(kStatusOpen, "adversarial review not recorded yet"));

  ASSERT_TRUE(WriteReviewArtifact(root_, {}, "").ok());
  EXPECT_EQ(Read(".vexa/adequacy/review.json"),
            "{\n  \"signature\": "
            "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\",\n  "
            "\"covered\": null\n}");
}

TEST_F(AuditorTest, WriteReviewArtifact_RefusesALinkedFolder) {
  std::string outside = root_ + ".out";
  fs::create_directories(outside);
  fs::create_symlink(outside, root_ + "/.vexa");
  auto got = WriteReviewArtifact(root_, {AuditedCond("A", "git-clean")}, "");
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(fs::exists(outside + "/adequacy"));
  std::error_code ec;
  fs::remove_all(outside, ec);
}

}  // namespace
}  // namespace vexa::exitconditions
