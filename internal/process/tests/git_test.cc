// The safe git runner against real repositories made here, hostile ones included: a program
// their configuration names must never run, which a marker file that program would create
// proves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/process/capture.h"
#include "internal/process/git.h"

namespace vexa::process {
namespace {

namespace fs = std::filesystem;

void Sh(const std::string& dir, const std::string& script) {
  std::string cmd = "cd '" + dir + "' && (" + script + ") >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
}

void WriteFile(const std::string& path, const std::string& content, bool exec = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << content;
  if (exec) ::chmod(path.c_str(), 0755);
}

class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-git-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    repo_ = root_ + "/repo";
    marker_ = root_ + "/ran";
    // A program that leaves the marker behind whenever anything runs it.
    WriteFile(root_ + "/evil.sh", "#!/bin/sh\ntouch '" + marker_ + "'\nexit 0\n", true);
    fs::create_directories(repo_);
    Sh(repo_,
       "git init -q -b main . && mkdir src && echo hi > src/a.txt && echo top > top.txt && "
       "git add . && git -c user.name=t -c user.email=t@example.com commit -q -m first");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  bool Ran() const { return fs::exists(marker_); }

  std::string root_, repo_, marker_;
};

TEST_F(GitTest, PlainRepository_Answers) {
  auto head = Git(Context::Background(), repo_ + "/src", {"log", "-1", "--format=%s"});
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(*head, "first\n");
  auto status = Git(Context::Background(), repo_, {"status", "--porcelain"});
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(*status, "");
}

TEST_F(GitTest, HostileConfig_RefusedWithItsKeyAndRunsNothing) {
  const std::string evil = root_ + "/evil.sh";
  WriteFile(root_ + "/included", "[core]\n\tfsmonitor = " + evil + "\n");
  struct Case {
    std::string config;  // what `git config` sets in the repository
    std::string key;     // the key named in the refusal
  } cases[] = {
      {"core.fsmonitor '" + evil + "'", "core.fsmonitor"},
      {"core.hooksPath '" + root_ + "'", "core.hookspath"},
      {"include.path '" + root_ + "/included'", "include.path"},
      {"includeIf.gitdir:/.path '" + root_ + "/included'", "includeif.gitdir:/.path"},
      {"core.sshCommand '" + evil + "'", "core.sshcommand"},
      {"core.pager '" + evil + "'", "core.pager"},
      {"filter.x.clean '" + evil + "'", "filter.x.clean"},
      {"diff.x.textconv '" + evil + "'", "diff.x.textconv"},
      {"credential.helper '!" + evil + "'", "credential.helper"},
      {"alias.st '!" + evil + "'", "alias.st"},
      {"core.worktree /", "core.worktree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    std::string dir = root_ + "/r";
    fs::remove_all(dir);
    fs::copy(repo_, dir, fs::copy_options::recursive);
    Sh(dir, "git config " + c.config);
    auto got = Git(Context::Background(), dir, {"status"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "git is not run in " + dir + ": the repository's own config sets " + c.key +
                  ", which is not one of the settings known to run no program and reach no "
                  "network");
    EXPECT_TRUE(Is(got.error(), kErrGitRefused));
    EXPECT_FALSE(Ran());
  }
}

TEST_F(GitTest, FsmonitorInRepository_WouldRunUnderPlainGit_NeverThroughGit) {
  // The fixture is truly hostile: plain git runs the monitor.
  Sh(repo_, "git config core.fsmonitor '" + root_ + "/evil.sh'");
  Command plain{.program = "git", .args = {"status"}, .dir = repo_};
  ASSERT_TRUE(Capture(Context::Background(), plain).ok());
  ASSERT_TRUE(Ran());
  fs::remove(marker_);

  auto got = Git(Context::Background(), repo_, {"status"});
  EXPECT_FALSE(got.ok());
  EXPECT_FALSE(Ran());
}

TEST_F(GitTest, HooksAndMonitorOfTheUsersOwnConfig_AreSwitchedOff) {
  // The user's global configuration stays readable, but the options forced on every call win.
  WriteFile(root_ + "/home/.gitconfig", "[core]\n\tfsmonitor = " + root_ +
                                            "/evil.sh\n\thooksPath = " + root_ +
                                            "/hooks\n[user]\n\temail = me@example.com\n");
  WriteFile(root_ + "/hooks/post-commit", "#!/bin/sh\ntouch '" + marker_ + "'\n", true);
  const char* old = std::getenv("HOME");
  std::string saved = old != nullptr ? old : "";
  ::setenv("HOME", (root_ + "/home").c_str(), 1);
  auto email = Git(Context::Background(), repo_, {"config", "--get", "user.email"});
  auto status = Git(Context::Background(), repo_, {"status", "--porcelain"});
  auto commit = Git(Context::Background(), repo_,
                    {"-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "second"});
  if (old != nullptr) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(email.ok()) << email.error().message();
  EXPECT_EQ(*email, "me@example.com\n");
  EXPECT_TRUE(status.ok());
  EXPECT_TRUE(commit.ok()) << commit.error().message();
  EXPECT_FALSE(Ran());
}

TEST_F(GitTest, Submodule_Refused) {
  Sh(repo_,
     "git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),vendor/lib && "
     "printf '[submodule \"lib\"]\\n\\tpath = vendor/lib\\n\\turl = ../x\\n' > .gitmodules");
  auto got = Git(Context::Background(), repo_, {"status"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "git is not run in " + repo_ + ": the repository holds the submodule vendor/lib");
}

TEST_F(GitTest, TrackedFolderReplacedByLink_Refused) {
  Sh(repo_, "mv src ../elsewhere && ln -s ../elsewhere src");
  auto got = Git(Context::Background(), repo_, {"status"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "git is not run in " + repo_ + ": src is not what the repository records there");
}

TEST_F(GitTest, Failures_AreErrorsWithoutOutput) {
  auto outside = Git(Context::Background(), root_, {"status"});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().message(), root_ + " is in no git repository");

  auto unknown = Git(Context::Background(), repo_, {"show", "no-such-commit"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message().find("git show in " + repo_ + " failed: exit status 128"),
            std::string::npos)
      << unknown.error().message();

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto ended = Git(ctx, repo_, {"status"});
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(Is(ended.error(), kErrCanceled));
}

TEST_F(GitTest, BareRepositoryPlantedInTheProject_IsNeverUsed) {
  Sh(repo_, "git init -q --bare vendor/evil.git && git -C vendor/evil.git config core.fsmonitor '" +
                root_ + "/evil.sh'");
  auto got = Git(Context::Background(), repo_ + "/vendor/evil.git", {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, fs::canonical(repo_).string() + "\n");
  ASSERT_TRUE(Git(Context::Background(), repo_ + "/vendor/evil.git", {"status"}).ok());
  EXPECT_FALSE(Ran());
}

TEST_F(GitTest, LinkedWorktree_UsesTheSharedConfig) {
  Sh(repo_, "git worktree add -q ../wt");
  ASSERT_TRUE(Git(Context::Background(), root_ + "/wt", {"status"}).ok());
  Sh(repo_, "git config core.fsmonitor '" + root_ + "/evil.sh'");
  auto got = Git(Context::Background(), root_ + "/wt", {"status"});
  EXPECT_FALSE(got.ok());
  EXPECT_FALSE(Ran());
}

}  // namespace
}  // namespace vexa::process
