// The user's Claude Code settings, the run settings file and the agent's environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/companion/engine/engine.h"
#include "internal/companion/usersettings/usersettings.h"

namespace vexa::companion::usersettings {
namespace {

class UserSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-usersettings-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  void Put(const std::string& content) {
    std::ofstream(dir_ + "/settings.json", std::ios::binary) << content;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Writes the run settings file and gives its content, checking it is owner-only and then
  // removing it.
  static std::string RunFile(const Result<std::string>& path) {
    EXPECT_TRUE(path.ok()) << (path.ok() ? "" : path.error().message());
    if (!path.ok()) return {};
    struct stat st {};
    EXPECT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(path->find("/vexa-run-settings-"), std::string::npos);
    std::string out = Slurp(*path);
    ::unlink(path->c_str());
    return out;
  }
  std::string dir_;
};

TEST_F(UserSettingsTest, SizeLimit) {
  // A JSON object of exactly the limit is read.
  std::string exact = "{\"model\":\"m\"" + std::string(kMaxFileBytes - 13, ' ') + "}";
  ASSERT_EQ(exact.size(), static_cast<size_t>(kMaxFileBytes));
  Put(exact);
  auto s = Read(dir_);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->Model, "m");
  Put(exact + " ");
  s = Read(dir_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "settings file " + dir_ + "/settings.json: is larger than 1048576 bytes");
}

TEST_F(UserSettingsTest, MissingAndBadFiles) {
  auto s = Read(dir_);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->Env.empty());
  Put("{not json");
  s = Read(dir_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("settings file " + dir_ + "/settings.json is not valid JSON: ", 0), 0u);
  // A FIFO in the file's place is refused at once, never waited on.
  ASSERT_EQ(::mkfifo((dir_ + "/settings.json.fifo").c_str(), 0600), 0);
  ::unlink((dir_ + "/settings.json").c_str());
  ::rename((dir_ + "/settings.json.fifo").c_str(), (dir_ + "/settings.json").c_str());
  EXPECT_FALSE(Read(dir_).ok());
}

TEST_F(UserSettingsTest, AskRuleAndRunRuleFilePatternBecomeDenials) {
  Put(R"J({"permissions":{"ask":["Bash(rm:*)"]},"env":{"A":"1"},"other":true})J");
  auto user = Read(dir_);
  ASSERT_TRUE(user.ok());
  runrules::Rules rules;
  rules.Files = {"secrets/**"};
  EXPECT_EQ(RunFile(engine::ClaudeCode{}.Settings(*user, rules)),
            R"J({"permissions":{"deny":["Bash(rm:*)","Read(secrets/**)","Edit(secrets/**)"]}})J");
  rules.Commands = {"curl"};
  rules.Tools = {"vexa_services_deploy"};
  user->Permissions.Deny = {"WebFetch"};
  user->Model = "opus";
  user->APIKeyHelper = "/bin/key";
  EXPECT_EQ(RunFile(engine::ClaudeCode{}.Settings(*user, rules)),
            R"J({"apiKeyHelper":"/bin/key","model":"opus","permissions":{"deny":["WebFetch","Bash(rm:*)",)J"
            R"J("Read(secrets/**)","Edit(secrets/**)","Bash(curl:*)","mcp__vexa__vexa_services_deploy"]}})J");
}

TEST_F(UserSettingsTest, OnlyRestrictingSandboxPartsAreWritten) {
  struct {
    std::string sandbox, want;
  } cases[] = {
      {R"({"allowUnsandboxedCommands":true})", "{}"},
      {R"({"allowUnsandboxedCommands":false})", R"({"sandbox":{"allowUnsandboxedCommands":false}})"},
      {R"({"enabled":true,"filesystem":{"denyRead":[]},"network":{"deniedDomains":["x.io"]}})",
       R"({"sandbox":{"enabled":true,"network":{"deniedDomains":["x.io"]}}})"},
  };
  for (const auto& c : cases) {
    Put(R"({"sandbox":)" + c.sandbox + "}");
    auto user = Read(dir_);
    ASSERT_TRUE(user.ok()) << c.sandbox;
    EXPECT_EQ(RunFile(user->WriteFile({})), c.want) << c.sandbox;
  }
}

TEST_F(UserSettingsTest, EnvironNamesAreComparedExactly) {
  Settings s;
  s.Env = {{"Path", "/settings/bin"}, {"HOME", "/h"}, {"B", "2"}};
  auto env = s.Environ({"PATH=/usr/bin", "HOME=/old", "NOEQUALS", "X=1"});
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/usr/bin", "NOEQUALS", "X=1", "B=2", "HOME=/h",
                                           "Path=/settings/bin"}));
}

TEST_F(UserSettingsTest, DirOrder) {
  EXPECT_EQ(*Dir("/given"), "/given");
  const char* old = std::getenv("CLAUDE_CONFIG_DIR");
  std::string saved = old != nullptr ? old : "";
  ::setenv("CLAUDE_CONFIG_DIR", "/from/env", 1);
  EXPECT_EQ(*Dir(""), "/from/env");
  ::unsetenv("CLAUDE_CONFIG_DIR");
  EXPECT_EQ(Dir("")->substr(Dir("")->size() - 8), "/.claude");
  if (old != nullptr) ::setenv("CLAUDE_CONFIG_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace vexa::companion::usersettings
