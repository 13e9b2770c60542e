// The company policy refresh, the policy-only fetch, and the refresh command of the built program.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "internal/base/timefmt.h"
#include "internal/governance/probes.h"
#include "internal/governance/refresh.h"
#include "internal/governance/tests/governance_fixture.h"
#include "internal/record/store/places.h"
#include "internal/sdd/resources.h"
#include "test/support/child.h"
#include "test/support/paths.h"

namespace vexa::governance::governance_test {
namespace {

constexpr char kTwoProbes[] =
    "kind: OrgPolicy\nprobes:\n"
    "  - name: scan\n    run: [checks/scan.sh]\n"
    "  - name: lint\n    run: [lint.py, --strict]\n";
constexpr char kOneProbe[] = "kind: OrgPolicy\nprobes:\n  - name: scan\n    run: [checks/scan.sh]\n";

class RefreshTest : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    server.Serve("/org/policy.yaml", kTwoProbes);
    server.Serve("/org/checks/scan.sh", "#!/bin/sh\necho scan\n");
    server.Serve("/org/lint.py", "print('lint')\n");
  }
  std::string RecordText() { return ReadText(*record::store::LocalFile(project, "governance-fetch.json")); }

  PolicyServer server;
};

TEST_F(RefreshTest, FirstRefreshIsNewARepeatIsUnchangedAndADroppedProgramIsRemoved) {
  auto first = Refresh(project, server.Url("/org/policy.yaml"));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->Source, server.Url("/org/policy.yaml"));
  EXPECT_EQ(first->State, "new");
  EXPECT_EQ(first->ProbeCount, 2);
  EXPECT_EQ(first->Added, (std::vector<std::string>{"checks/scan.sh", "lint.py"}));
  EXPECT_EQ(Tree(Gov()), (std::map<std::string, std::string>{{"checks/scan.sh", "#!/bin/sh\necho scan\n"},
                                                             {"lint.py", "print('lint')\n"},
                                                             {"policy.yaml", kTwoProbes}}));
  EXPECT_EQ(RecordText().back(), '}');

  ino_t program = Inode(Gov("lint.py")), policy = Inode(Gov("policy.yaml"));
  auto again = Refresh(project, server.Url("/org/policy.yaml"));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->State, "unchanged");
  EXPECT_TRUE(again->Added.empty() && again->Changed.empty() && again->Removed.empty());
  EXPECT_EQ(Inode(Gov("lint.py")), program);
  EXPECT_NE(Inode(Gov("policy.yaml")), policy);

  server.Serve("/org/policy.yaml", kOneProbe);
  server.Serve("/org/checks/scan.sh", "#!/bin/sh\necho scan v2\n");
  auto dropped = Refresh(project, server.Url("/org/policy.yaml"));
  ASSERT_TRUE(dropped.ok()) << dropped.error().message();
  EXPECT_EQ(dropped->State, "changed");
  EXPECT_EQ(dropped->Changed, (std::vector<std::string>{"checks/scan.sh"}));
  EXPECT_EQ(dropped->Removed, (std::vector<std::string>{"lint.py"}));
  EXPECT_EQ(Tree(Gov()), (std::map<std::string, std::string>{{"checks/scan.sh", "#!/bin/sh\necho scan v2\n"},
                                                             {"policy.yaml", kOneProbe}}));
}

TEST_F(RefreshTest, AFailedRecordWriteLeavesTheFolderAndTheOldRecordAsTheyWere) {
  ASSERT_TRUE(Refresh(project, server.Url("/org/policy.yaml")).ok());
  auto folder = Tree(Gov());
  std::string record = RecordText();
  server.Serve("/org/policy.yaml", kOneProbe);
  server.Serve("/org/checks/scan.sh", "#!/bin/sh\necho scan v2\n");
  SetRecordWriter([](const std::string&, const fetchRecord&) -> Result<void> { return Error("disk full"); });
  auto failed = Refresh(project, server.Url("/org/policy.yaml"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "disk full");
  EXPECT_EQ(Tree(Gov()), folder);
  EXPECT_EQ(RecordText(), record);
}

TEST_F(RefreshTest, TheCredentialIsInNoMessageRecordOrMetadata) {
  std::string address = server.Url("/org/policy.yaml", "alice:s3cret@");
  auto done = Refresh(project, address);
  ASSERT_TRUE(done.ok()) << done.error().message();
  for (const auto& seen : server.Requests()) EXPECT_EQ(seen.authorization, "Basic YWxpY2U6czNjcmV0") << seen.path;
  EXPECT_EQ(RecordText().find("s3cret"), std::string::npos);
  std::string metadata = ReadText(project + "/" + std::string(sdd::kDownloadMetadataFile));
  EXPECT_NE(metadata.find(server.Url("/org/policy.yaml")), std::string::npos) << metadata;
  EXPECT_EQ(metadata.find("s3cret"), std::string::npos);

  server.Drop("/org/lint.py");
  auto failed = Refresh(project, address);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "fetching " + server.Url("/org/lint.py") + ": 404 Not Found");
}

TEST_F(RefreshTest, RefusalsBeforeAnythingIsReplaced) {
  // The record inside the project: refused before any program is fetched.
  setenv("VEXA_LOCAL_DIR", (project + "/.local").c_str(), 1);
  auto inside = Refresh(project, server.Url("/org/policy.yaml"));
  ASSERT_FALSE(inside.ok());
  EXPECT_EQ(inside.error().message().rfind("VEXA_LOCAL_DIR is inside this project", 0), 0u);
  EXPECT_EQ(server.Requests().size(), 1u);
  setenv("VEXA_LOCAL_DIR", local.c_str(), 1);

  // An open run: refused after the fetches, nothing written.
  SetOpenRuns([](const std::string&) -> Result<std::vector<record::store::ActiveRun>> {
    record::store::ActiveRun run;
    run.Idea = "IDEA-7";
    return std::vector<record::store::ActiveRun>{run};
  });
  auto open = Refresh(project, server.Url("/org/policy.yaml"));
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().message(),
            "an idea's run is open in this project (IDEA-7); refresh the company policy after it closes");
  EXPECT_TRUE(Tree(Gov()).empty());

  // No check of open runs at all: refused rather than run blind.
  SetOpenRuns(nullptr);
  EXPECT_FALSE(Refresh(project, server.Url("/org/policy.yaml")).ok());
  EXPECT_TRUE(Tree(Gov()).empty());
}

TEST_F(RefreshTest, APolicyFetchedAloneLeavesItsProbesRefusedUntilARefresh) {
  ASSERT_TRUE(fetchPolicyOnly(project, server.Url("/org/policy.yaml")).ok());
  EXPECT_EQ(Tree(Gov()), (std::map<std::string, std::string>{{"policy.yaml", kTwoProbes}}));
  ProbeSet set = Probes(project, {});
  ASSERT_EQ(set.notices.size(), 1u);
  EXPECT_NE(set.notices[0].message().find("this machine has no record of a fetch"), std::string::npos);
}

// The refresh command of the built program, with the policy address in the machine's settings.
class RefreshCommandTest : public RefreshTest {
 protected:
  struct Run {
    int code = -1;
    std::string out, err;
  };
  Run Vexa(const std::string& setting) {
    WriteText(program_data + "/vexa/config.yml", "governance-policy-url: " + setting + "\n");
    std::string out = root + "/out", err = root + "/err";
    pid_t pid = testsupport::SpawnWithHome(
        {VEXA_BINARY, "specify", "governance", "refresh", "--dir", project}, home, out, err,
        {{"VEXA_LOCAL_DIR", local}, {"ProgramData", program_data}, {"BROWSER", "true"}});
    Run r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
  }
};

// A program that did not install the check of open runs would refuse every refresh, so this
// also shows that the entry installs it.
TEST_F(RefreshCommandTest, PrintsTheStateAndTheProgramChanges) {
  Run first = Vexa(server.Url("/org/policy.yaml"));
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "company policy from " + server.Url("/org/policy.yaml") +
                           ": new, 2 probe(s)\n  added program checks/scan.sh\n  added program lint.py\n");
  Run again = Vexa(server.Url("/org/policy.yaml"));
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "company policy from " + server.Url("/org/policy.yaml") + ": unchanged, 2 probe(s)\n");

  Run none = Vexa("none");
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("no governance-policy-url is set in the system config"), std::string::npos) << none.err;

  Run plain = Vexa("http://policy.example/policy.yaml");
  EXPECT_EQ(plain.code, 1);
  EXPECT_NE(plain.err.find("refresh failed: the company policy URL must use https unless it names this machine: "
                           "http://policy.example/policy.yaml"),
            std::string::npos)
      << plain.err;
}

}  // namespace
}  // namespace vexa::governance::governance_test

namespace vexa::governance::governance_test {
namespace {

using RefreshLockTest = RefreshTest;

TEST_F(RefreshLockTest, AHeldLockRefusesRefreshAndProbesAndAStaleOneIsTakenOver) {
  std::string lock = *record::store::LocalFile(project, "governance.lock");
  std::string now = FormatRFC3339(std::chrono::system_clock::now());
  WriteText(lock, "{\"started\":\"" + now + "\",\"token\":\"00000000000000000000000000000000\"}");
  auto held = Refresh(project, server.Url("/org/policy.yaml"));
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().message(), "another refresh of the company policy holds this project's lock, taken at " +
                                        now + "; wait for it to finish, or remove " + lock +
                                        " if no refresh is running");
  auto reading = companyProbes(project);
  ASSERT_FALSE(reading.ok());
  EXPECT_EQ(reading.error().message(), "a refresh of the company policy is running in this project, since " + now +
                                           " (its lock is younger than five minutes); wait for it to finish");

  std::string old = FormatRFC3339(std::chrono::system_clock::now() - std::chrono::minutes(6));
  WriteText(lock, "{\"started\":\"" + old + "\",\"token\":\"00000000000000000000000000000000\"}");
  auto taken = Refresh(project, server.Url("/org/policy.yaml"));
  ASSERT_TRUE(taken.ok()) << taken.error().message();
  EXPECT_EQ(taken->StaleLock, "it is older than five minutes, so the refresh that took it is taken to have stopped");
  EXPECT_TRUE(taken->Warnings.empty());
  EXPECT_FALSE(std::filesystem::exists(lock));
}

}  // namespace
}  // namespace vexa::governance::governance_test
