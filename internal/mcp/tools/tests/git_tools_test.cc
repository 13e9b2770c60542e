// The git tools in this process on real repositories in temporary folders, with a bare remote.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/mcp/mcp.h"
#include "internal/mcp/tools/tests/call_tool.h"
#include "internal/mcp/tools/git.h"
#include "internal/record/ideas.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"

namespace vexa::mcp::tools {
namespace {

namespace fs = std::filesystem;

class GitToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mcp-git-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "repo");
    for (const char* name : {"VEXA_RUN_ID", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::unsetenv("VEXA_RUN_ID");
    std::ofstream(dir_ / "gitconfig") << "[user]\n\tname = T\n\temail = t@example.com\n[init]\n\tdefaultBranch = main\n";
    ::setenv("GIT_CONFIG_GLOBAL", (dir_ / "gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ASSERT_FALSE(Call("vexa_git_init", {{"directory", Repo()}}).is_error);
    Write("a.txt", "one\n");
    Write("b.txt", "one\n");
    ASSERT_FALSE(Call("vexa_git_add", {{"directory", Repo()}}).is_error);
    ASSERT_FALSE(Call("vexa_git_commit", {{"directory", Repo()}, {"message", "first"}}).is_error);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(dir_);
  }
  std::string Repo() { return (dir_ / "repo").string(); }
  void Write(const std::string& name, const std::string& body) { std::ofstream(dir_ / "repo" / name) << body; }
  ToolResult Call(const std::string& name, const nlohmann::json& args) {
    return testing_support::CallTool(GitTools(), name, args);
  }
  static std::string Text(const ToolResult& r) { return testing_support::ResultText(r); }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(GitToolsTest, StagedDiffShowsOnlyTheStagedChange) {
  Write("a.txt", "staged\n");
  Write("b.txt", "unstaged\n");
  ASSERT_FALSE(Call("vexa_git_add", {{"directory", Repo()}, {"paths", "a.txt"}}).is_error);
  std::string staged = Text(Call("vexa_git_diff", {{"directory", Repo()}, {"staged", true}}));
  EXPECT_NE(staged.find("+staged"), std::string::npos) << staged;
  EXPECT_EQ(staged.find("unstaged"), std::string::npos) << staged;
  std::string unstaged = Text(Call("vexa_git_diff", {{"directory", Repo()}}));
  EXPECT_NE(unstaged.find("+unstaged"), std::string::npos);
  EXPECT_EQ(unstaged.find("+staged"), std::string::npos);
  auto status = nlohmann::json::parse(Text(Call("vexa_git_status", {{"directory", Repo()}})));
  EXPECT_EQ(status["branch"], "main");
  EXPECT_EQ(status["clean"], false);
  EXPECT_EQ(status["files"], nlohmann::json::array({"M  a.txt", " M b.txt"}));
}

TEST_F(GitToolsTest, CleanTree) {
  EXPECT_EQ(Text(Call("vexa_git_diff", {{"directory", Repo()}})), "no changes");
  auto status = nlohmann::json::parse(Text(Call("vexa_git_status", {{"directory", Repo()}})));
  EXPECT_EQ(status["clean"], true);
  EXPECT_TRUE(status["files"].is_null());
}

TEST_F(GitToolsTest, AddStagesAnAbsolutePathByItsRelativeForm) {
  fs::create_directories(dir_ / "repo" / "src");
  Write("src/c.txt", "new\n");
  auto r = Call("vexa_git_add", {{"directory", Repo()}, {"paths", Repo() + "/src/c.txt"}});
  ASSERT_FALSE(r.is_error) << Text(r);
  auto status = nlohmann::json::parse(Text(Call("vexa_git_status", {{"directory", Repo()}})));
  EXPECT_EQ(status["files"], nlohmann::json::array({"A  src/c.txt"}));
  // Through a symbolic link to the repository.
  fs::create_symlink(dir_ / "repo", dir_ / "link");
  Write("d.txt", "new\n");
  r = Call("vexa_git_add", {{"directory", Repo()}, {"paths", (dir_ / "link" / "d.txt").string()}});
  ASSERT_FALSE(r.is_error) << Text(r);
}

TEST_F(GitToolsTest, PathsOutsideTheRepositoryAreRefused) {
  Write("a.txt", "changed\n");
  struct Case {
    std::string paths, refused;
  };
  for (const Case& c : std::vector<Case>{{"a.txt ../x", "../x"},
                                         {":!docs", ":!docs"},
                                         {"-A", "-A"},
                                         {"src/../../x", "src/../../x"},
                                         {(dir_ / "other").string(), (dir_ / "other").string()}}) {
    auto r = Call("vexa_git_add", {{"directory", Repo()}, {"paths", c.paths}});
    ASSERT_TRUE(r.is_error) << c.paths;
    EXPECT_EQ(Text(r), "vexa_git_add takes paths inside the repository folder, not " + c.refused);
    auto d = Call("vexa_git_diff", {{"directory", Repo()}, {"paths", c.paths}});
    EXPECT_TRUE(d.is_error) << c.paths;
  }
  // Nothing was staged.
  EXPECT_EQ(Text(Call("vexa_git_diff", {{"directory", Repo()}, {"staged", true}})), "no changes");
}

TEST_F(GitToolsTest, ConsoleRunNarrowsTheTools) {
  ::setenv("VEXA_RUN_ID", "r-none", 1);
  auto r = Call("vexa_git_create_branch", {{"directory", Repo()}, {"branch", "x"}});
  EXPECT_EQ(Text(r), "VEXA_RUN_ID is r-none, which names no open run in this project; unset it outside a console run");
  r = Call("vexa_git_add", {{"directory", Repo()}, {"paths", "a.txt"}});
  EXPECT_TRUE(r.is_error);
  ::unsetenv("VEXA_RUN_ID");
  r = Call("vexa_git_create_branch", {{"directory", Repo()}, {"branch", "x"}, {"base", "-x"}});
  EXPECT_EQ(Text(r), "a branch or base may not start with -");
}

TEST_F(GitToolsTest, BranchesAndRemotes) {
  auto r = Call("vexa_git_create_branch", {{"directory", Repo()}, {"branch", "feature"}});
  ASSERT_FALSE(r.is_error) << Text(r);
  EXPECT_EQ(nlohmann::json::parse(Text(r))["previous_branch"], "main");
  Write("f.txt", "f\n");
  ASSERT_FALSE(Call("vexa_git_add", {{"directory", Repo()}}).is_error);
  auto c = Call("vexa_git_commit", {{"directory", Repo()}, {"message", "-not an option"}});
  ASSERT_FALSE(c.is_error) << Text(c);
  EXPECT_FALSE(nlohmann::json::parse(Text(c))["sha"].get<std::string>().empty());
  ASSERT_FALSE(Call("vexa_git_checkout", {{"directory", Repo()}, {"branch", "main"}}).is_error);
  auto m = Call("vexa_git_merge", {{"directory", Repo()}, {"branch", "feature"}});
  ASSERT_FALSE(m.is_error) << Text(m);
  EXPECT_EQ(nlohmann::json::parse(Text(m))["current_branch"], "main");

  // A branch only on the bare remote "origin" is tracked; one on two remotes is refused.
  for (const char* remote : {"origin", "upstream"}) {
    std::string bare = (dir_ / remote).string();
    ASSERT_EQ(std::system(("git init -q --bare " + bare + " && git -C " + Repo() + " remote add " + remote + " " +
                           bare + " && git -C " + Repo() + " push -q " + remote + " feature:only-" + remote +
                           " feature:both && git -C " + Repo() + " fetch -q " + remote)
                              .c_str()),
              0);
  }
  r = Call("vexa_git_checkout", {{"directory", Repo()}, {"branch", "only-origin"}});
  ASSERT_FALSE(r.is_error) << Text(r);
  EXPECT_EQ(nlohmann::json::parse(Text(r))["previous_branch"], "main");
  r = Call("vexa_git_checkout", {{"directory", Repo()}, {"branch", "both"}});
  EXPECT_EQ(Text(r),
            "vexa_git_checkout found a branch named both on more than one remote (origin, upstream), so it cannot "
            "choose one");
  r = Call("vexa_git_checkout", {{"directory", Repo()}, {"branch", "nowhere"}});
  EXPECT_EQ(Text(r), "vexa_git_checkout switches to a branch, and there is no local or remote branch named nowhere");
}

TEST_F(GitToolsTest, InitInASubfolderFindsTheRepository) {
  fs::create_directories(dir_ / "repo" / "sub");
  auto r = Call("vexa_git_init", {{"directory", Repo() + "/sub"}});
  EXPECT_EQ(nlohmann::json::parse(Text(r))["status"], "already_initialized");
  EXPECT_FALSE(fs::exists(dir_ / "repo" / "sub" / ".git"));
}

// Inside a console run whose run is open in the project.
class GitConsoleRunTest : public record::store::testing_support::ScratchProject {
 protected:
  void SetUp() override {
    ScratchProject::SetUp();
    record::NewIdea n;
    n.words = "words";
    n.title = "Staging";
    auto idea = record::Create(root_, record::Person{"ana", "vexa-login", "ana@example.com"}, n,
                               record::store::testing_support::At("2026-03-01T10:00:00Z"));
    ASSERT_TRUE(idea.ok()) << idea.error().message();
    record::Receipt r;
    r.Idea = idea->id;
    r.Station = "ship";
    r.Seq = 1;
    r.Runs = {record::testing_support::MakeRun("r-open", "/vexa:ship", "2026-03-01T10:00:00Z", nullptr, nullptr)};
    ASSERT_TRUE(record::writeReceipt(root_, r).ok());
    Save("VEXA_RUN_ID", "r-open");
  }
  ToolResult Call(const std::string& name, const nlohmann::json& args) {
    return testing_support::CallTool(GitTools(), name, args);
  }
  static std::string Text(const ToolResult& r) { return testing_support::ResultText(r); }
};

TEST_F(GitConsoleRunTest, OpenRunStagesRelativePathsOnly) {
  std::ofstream(root_ + "/a.txt") << "changed\n";
  const std::string note = " (this call is in a console run: VEXA_RUN_ID is set to r-open)";
  auto r = Call("vexa_git_add", {{"directory", root_}, {"paths", root_ + "/a.txt"}});
  EXPECT_EQ(Text(r), "vexa_git_add takes paths inside the repository folder, not " + root_ + "/a.txt" + note);
  r = Call("vexa_git_create_branch", {{"directory", root_}, {"branch", "x"}});
  EXPECT_EQ(Text(r), "a command the console started works on the branch the person is on and creates none" + note);
  r = Call("vexa_git_add", {{"directory", root_}, {"paths", "a.txt"}});
  ASSERT_FALSE(r.is_error) << Text(r);
  std::string staged = Text(Call("vexa_git_diff", {{"directory", root_}, {"staged", true}}));
  EXPECT_NE(staged.find("+changed"), std::string::npos) << staged;
}

}  // namespace
}  // namespace vexa::mcp::tools
