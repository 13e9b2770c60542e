// Starting a project from a sample with the real git: local bare repositories stand in for the
// git host through a throwaway HOME whose configuration rewrites the host's addresses; a fake
// git shows that a failing clone's output never carries credentials.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/codetool/codetool.h"
#include "internal/codetool/tests/codetool_fixture.h"
#include "test/support/loopback_server.h"

namespace vexa::codetool {
namespace {

using testing::Present;
using testing::ReadText;
using testing::WriteText;

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

class SampleTest : public testing::Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    hosted = root + "/hosted";
    // https://github.com/ (with or without a user and password) leads to the local folder.
    WriteText(home + "/.gitconfig",
              "[user]\n\tname = Tester\n\temail = tester@example.com\n"
              "[init]\n\tdefaultBranch = main\n"
              "[url \"file://" + hosted + "/\"]\n\tinsteadOf = https://github.com/\n"
              "\tinsteadOf = https://u:p@github.com/\n");
    work = root + "/work";
    std::filesystem::create_directories(work);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(work);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    Scratch::TearDown();
  }

  // A bare repository `acme/shop.git` holding a sample with the usual parts.
  void MakeSample() {
    std::string src = root + "/src";
    WriteText(src + "/README.md", "shop sample\n");
    WriteText(src + "/.github/workflows/ci.yml", "on: push\n");
    WriteText(src + "/.gitignore", ".idea/\n");
    WriteText(src + "/.idea/runConfigurations/Run_locally.xml", "<component/>\n");
    std::string git = "HOME=" + home + " git -C " + src;
    Shell(git + " init -q && " + git + " add . && " + git + " add -f .idea/runConfigurations/Run_locally.xml && " +
        git + " commit -qm sample");
    Shell("HOME=" + home + " git clone -q --bare " + src + " " + hosted + "/acme/shop.git");
  }

  std::string Git(const std::string& folder, const std::string& args) {
    return Shell("HOME=" + home + " git -C " + folder + " " + args);
  }

  std::string hosted;
  std::string work;

 private:
  std::filesystem::path old_cwd_;
};

TEST_F(SampleTest, InitProject_FreshHistoryWithTheSampleBeside) {
  MakeSample();
  Repository repo{.Title = "shop", .URL = "https://u:p@github.com/acme/shop.git"};
  auto got = initProject("shop", repo);
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::string shop = work + "/shop";
  EXPECT_EQ(Git(shop, "log --format=%s"), "Initial commit with Vexa sample project\n");
  std::string tracked = Git(shop, "ls-files");
  EXPECT_NE(tracked.find(".idea/runConfigurations/Run_locally.xml"), std::string::npos) << tracked;
  EXPECT_NE(tracked.find("README.md"), std::string::npos) << tracked;
  EXPECT_EQ(tracked.find(".git-bak"), std::string::npos) << tracked;
  EXPECT_EQ(tracked.find(".github"), std::string::npos) << tracked;
  EXPECT_TRUE(Present(shop + "/.git-bak/HEAD"));
  EXPECT_TRUE(Present(shop + "/.github-bak/workflows/ci.yml"));
  EXPECT_EQ(ReadText(shop + "/.gitignore"), ".idea/\n\n.git-bak\n\n.github-bak\n");
  EXPECT_EQ(Git(shop, "status --porcelain"), "");
  // The kept sample history's remote carries no credentials.
  std::string config = ReadText(shop + "/.git-bak/config");
  EXPECT_NE(config.find("url = https://github.com/acme/shop.git"), std::string::npos) << config;
  EXPECT_EQ(config.find("u:p"), std::string::npos) << config;

  EXPECT_EQ(initializedMessage("shop", repo.URL),
            "Project 'shop' initialized with repository 'https://github.com/acme/shop.git'.\n");
  EXPECT_EQ(initializedMessage("shop", "not an address"),
            "Project 'shop' initialized with repository '(an address)'.\n");
}

TEST_F(SampleTest, InitProject_ExistingFolderIsRefused) {
  std::filesystem::create_directories(work + "/shop");
  auto got = initProject("shop", Repository{.URL = "https://github.com/acme/shop.git"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "directory '" + work + "/shop' already exists");
}

TEST_F(SampleTest, InitProject_SampleWithoutGithubFolderFailsAtThatStep) {
  MakeSample();
  std::string src = root + "/src";
  Git(src, "rm -rq .github");
  Git(src, "commit -qm 'no ci'");
  Shell("HOME=" + home + " git clone -q --bare " + src + " " + hosted + "/acme/bare.git");
  auto got = initProject("bare", Repository{.URL = "https://github.com/acme/bare.git"});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message().starts_with("error cloning the sample project: failed to rename .github directory: "))
      << got.error().message();
  EXPECT_TRUE(Present(work + "/bare/.git-bak"));
}

TEST_F(SampleTest, CloneFailure_ShowsNoCredentials) {
  std::string bin = root + "/bin";
  WriteText(bin + "/git",
            "#!/bin/sh\n"
            "echo \"Cloning into 'x'...\"\n"
            "echo \"fatal: unable to access 'https://u:p@git.example.com/acme/shop.git/': Could not resolve host\" >&2\n"
            "exit 128\n");
  ::chmod((bin + "/git").c_str(), 0755);
  std::string path = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", path.c_str(), 1);
  auto got = initProject("shop", Repository{.URL = "https://u:p@git.example.com/acme/shop.git"});
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(got.ok());
  const std::string& msg = got.error().message();
  EXPECT_EQ(msg,
            "error cloning the sample project: git clone failed: exit status 128\nOutput: Cloning into 'x'...\n"
            "fatal: unable to access 'https://git.example.com/acme/shop.git/': Could not resolve host\n");
  EXPECT_EQ(msg.find("u:p"), std::string::npos);
  EXPECT_TRUE(Present(work + "/shop"));
}

TEST(CodeToolSamples, UnmarshalRepositories) {
  auto list = unmarshalRepositories(
      R"({"repositories":[{"title":"Shop","description":"A\nshop","url":"https://github.com/acme/shop.git",
          "level":"beginner","extra":1},{"title":"Bare"}],"other":true})");
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->Repositories.size(), 2u);
  EXPECT_EQ(list->Repositories[0].Description, "A\nshop");
  EXPECT_EQ(list->Repositories[0].Level, "beginner");
  EXPECT_EQ(list->Repositories[1].URL, "");
  auto bad = unmarshalRepositories("<html>Not Found</html>");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("failed to decode JSON: ")) << bad.error().message();
}

TEST(CodeToolSamples, FetchRepositories_BodyWhateverTheStatus) {
  testsupport::LoopbackServer server;
  server.srv.Get("/samples.json", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("down", "text/plain");
  });
  server.Start();
  auto got = fetchRepositories(server.Url("/samples.json"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "down");
  auto failed = fetchRepositories("http://u:p@127.0.0.1:1/samples.json");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().message().starts_with("failed to fetch: ")) << failed.error().message();
  EXPECT_EQ(failed.error().message().find("u:p"), std::string::npos);
}

}  // namespace
}  // namespace vexa::codetool
