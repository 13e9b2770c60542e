// The governed-file guard in real git repositories in throwaway folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/companion/skills/guard.h"

namespace vexa::companion::skills {
namespace {

namespace fs = std::filesystem;
using Keys = std::vector<std::string>;

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-guard-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    project_ = dir_ + "/project";
    fs::create_directories(project_);
    Sh("git init -q . && git -c user.name=t -c user.email=t@x commit -q --allow-empty -m init");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Sh(const std::string& cmd, const std::string& in = "") {
    std::string full = "cd '" + (in.empty() ? project_ : in) + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  void Put(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(project_ + "/" + rel).parent_path());
    std::ofstream(project_ + "/" + rel, std::ios::binary) << content;
  }
  std::string Get(const std::string& rel) {
    std::ifstream in(project_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_, project_;
};

TEST_F(GuardTest, ChangedKeys) {
  Put(".mcp.json", "{}");
  Put(".claude/settings.json", "{}");
  Put(".vexa/run-rules.yaml", "deny: {}\n");
  Put(".vexa/record/ideas/i1/idea.json", "{}");
  auto paths = guarded(project_, true);
  ASSERT_EQ(paths.size(), 8u);
  EXPECT_EQ(paths[0], project_ + "/.git/config");
  auto before = fingerprintOf(project_, paths);
  EXPECT_EQ(before.count(".mcp.json"), 1u);
  EXPECT_EQ(before.at(".mcp.json").substr(0, 2), "2 ");

  // Nothing governed changed, though the record wrote its locks, temporary files and an idea
  // through its own journal.
  Put(".vexa/record/.locks/i1", "x");
  Put(".vexa/record/ideas/.tmp-123", "x");
  Put(".vexa/record/ideas/i1/idea.json", "{\"v\":2}");
  auto after = fingerprintOf(project_, paths);
  std::map<std::string, std::string> writes = {
      {".vexa/record/ideas/i1/idea.json", after.at(".vexa/record/ideas/i1/idea.json")}};
  EXPECT_EQ(changed(before, after, writes), Keys{});
  // Without the journal entry the same write counts.
  EXPECT_EQ(changed(before, after, {}), Keys{".vexa/record/ideas/i1/idea.json"});

  Put(".mcp.json", "{\"x\":1}");
  Put(".git/hooks/pre-commit", "#!/bin/sh\n");
  fs::remove(project_ + "/.vexa/run-rules.yaml");
  fs::create_symlink("/etc/passwd", project_ + "/.claude/link");
  after = fingerprintOf(project_, paths);
  EXPECT_EQ(after.at(".claude/link"), "link to /etc/passwd");
  EXPECT_EQ(changed(before, after, writes),
            (Keys{".claude/link", ".git/hooks/pre-commit", ".mcp.json", ".vexa/run-rules.yaml"}));
}

TEST_F(GuardTest, LinkedWorktreeAndHostileConfig) {
  Sh("git worktree add -q ../wt");
  auto paths = guarded(dir_ + "/wt", false);
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(paths[0], project_ + "/.git/config");
  EXPECT_EQ(paths[1], project_ + "/.git/hooks");
  Put(".git/hooks/post-checkout", "x");
  auto fp = fingerprintOf(dir_ + "/wt", paths);
  EXPECT_EQ(fp.count(project_ + "/.git/hooks/post-checkout"), 1u);

  // A repository whose configuration would run a program: git is never made to run it.
  Sh("git config core.fsmonitor 'touch " + dir_ + "/pwned'");
  paths = guarded(project_, false);
  EXPECT_FALSE(fs::exists(dir_ + "/pwned"));
  EXPECT_EQ(paths[0], project_ + "/.git/config");
}

TEST_F(GuardTest, ApprovalsPutBack) {
  Put(".vexa/approvals/a.json", "one");
  Put(".vexa/approvals/gone.json", "keep me");
  Put(".vexa/approvals/big.json", std::string(kMaxApprovalBytes + 1, 'b'));
  auto paths = guarded(project_, false);
  auto before = fingerprintOf(project_, paths);
  auto copy = copyApprovals(project_);
  EXPECT_EQ(copy.files.size(), 2u);

  Put(".vexa/approvals/a.json", "changed");
  fs::remove(project_ + "/.vexa/approvals/gone.json");
  Put(".vexa/approvals/new.json", "added");
  Put(".vexa/approvals/big.json", "agent's");
  auto keys = changed(before, fingerprintOf(project_, paths), {});
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(restoreApprovals(project_, copy, keys), Keys{".vexa/approvals/big.json"});
  EXPECT_EQ(Get(".vexa/approvals/a.json"), "one");
  EXPECT_EQ(Get(".vexa/approvals/gone.json"), "keep me");
  EXPECT_FALSE(fs::exists(project_ + "/.vexa/approvals/new.json"));
  // The file the copy could not hold is left as the agent left it.
  EXPECT_EQ(Get(".vexa/approvals/big.json"), "agent's");
  EXPECT_TRUE(changed(before, fingerprintOf(project_, paths), {}) == Keys{".vexa/approvals/big.json"});
}

TEST_F(GuardTest, NothingIsWrittenThroughALinkedVexaFolder) {
  Put(".vexa/approvals/a.json", "one");
  auto copy = copyApprovals(project_);
  fs::create_directories(dir_ + "/elsewhere/approvals");
  fs::rename(project_ + "/.vexa", dir_ + "/moved");
  fs::create_symlink(dir_ + "/elsewhere", project_ + "/.vexa");
  EXPECT_EQ(restoreApprovals(project_, copy, {".vexa/approvals/a.json"}), Keys{".vexa/approvals/a.json"});
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere/approvals/a.json"));
}

TEST_F(GuardTest, SubagentsAllowed) {
  std::string user = dir_ + "/user", managed = dir_ + "/managed";
  fs::create_directories(project_ + "/sub");
  EXPECT_TRUE(subagentsAllowed(project_ + "/sub", user, managed));
  fs::create_directories(project_ + "/.claude/agents");
  EXPECT_TRUE(subagentsAllowed(project_ + "/sub", user, managed));
  Put(".claude/agents/reviewer.md", "x");
  EXPECT_FALSE(subagentsAllowed(project_ + "/sub", user, managed));
  fs::remove_all(project_ + "/.claude");
  fs::create_directories(dir_ + "/real");
  fs::create_directories(user);
  fs::create_symlink(dir_ + "/real", user + "/agents");
  EXPECT_FALSE(subagentsAllowed(project_, user, managed));
  fs::remove(user + "/agents");
  // Above the repository's top folder nothing is examined.
  fs::create_directories(dir_ + "/.claude/agents/x");
  EXPECT_TRUE(subagentsAllowed(project_, user, managed));
}

}  // namespace
}  // namespace vexa::companion::skills
