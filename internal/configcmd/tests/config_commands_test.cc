// The `config` commands run in-process against configuration files in a fresh folder, each run
// reading the files anew as a separate process would.
#include "internal/configcmd/config_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/format.h"
#include "internal/config/config.h"
#include "internal/printer/printer.h"

namespace vexa::configcmd {
namespace {

struct CmdRun {
  std::string out;
  std::string err;
  std::string error;  // the command's error text, empty on success
  int tracked = 0;
};

class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("configcmd-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  CmdRun Exec(std::vector<std::string> args, const std::string& output = "text", Deps extra = {}) {
    CmdRun run;
    auto conf = config::Config::New((dir_ / "config.yaml").string(), (dir_ / "cache.yaml").string(), "");
    EXPECT_TRUE(conf.ok());
    printer::Streams s;
    s.out = [&run](std::string_view t) { run.out += t; };
    s.err = [&run](std::string_view t) { run.err += t; };
    auto print = printer::New(output, "", false, false, "auto", std::move(s));
    std::shared_ptr<config::Config> c = conf.value();
    extra.conf = [c] { return c.get(); };
    extra.print = [&print] { return print.get(); };
    extra.track = [&run](cli::Command&) { ++run.tracked; };
    cli::Command root({.use = "vexa", .silence_usage = true, .silence_errors = true});
    root.AddCommand(configCommand(std::move(extra)));
    std::ostringstream help;
    root.SetOut(help);
    root.SetErr(help);
    args.insert(args.begin(), "config");
    root.SetArgs(args);
    auto outcome = root.ExecuteC();
    if (!outcome.result.ok()) run.error = outcome.result.error().message();
    return run;
  }

  std::filesystem::path dir_;
};

TEST_F(ConfigCommands, SetGetClearList_PrintNotesAndResults) {
  struct Step {
    std::vector<std::string> args;
    std::string output;
    std::string out;
    std::string err;
  } steps[] = {
      {{"set", "foo", "bar"}, "text", "", "foo set\n"},
      {{"set", "api-host", "h:443"}, "text", "", "api-host set\n"},
      {{"get", "foo"}, "text", "bar\n", ""},
      {{"get", "foo"}, "json", "\"bar\"\n", ""},
      {{"list"}, "text", "KEY        VALUE   \napi-host   h:443\nfoo        bar\n", ""},
      {{"list", "EXTRA"}, "json-compact", "{\"api-host\":\"h:443\",\"foo\":\"bar\"}\n", ""},
      {{"list"}, "json", "{\n  \"api-host\": \"h:443\",\n  \"foo\": \"bar\"\n}\n", ""},
      {{"list"}, "go-template={{range $k, $v := .Values}}{{$k}}={{$v}}\n{{end}}", "api-host=h:443\nfoo=bar\n", ""},
      {{"list"}, "go-template=", "", ""},
      {{"clear", "foo"}, "text", "", "foo cleared\n"},
      {{"get", "foo"}, "text", "", "unset\n"},
      {{"clear", "never-set"}, "text", "", "never-set cleared\n"},
      {{"set", "api-host", ""}, "text", "", "api-host set\n"},
      {{"list"}, "json-compact", "{}\n", ""},
  };
  for (const auto& s : steps) {
    CmdRun run = Exec(s.args, s.output);
    std::string what = s.args[0] + " " + s.output;
    EXPECT_EQ(run.error, "") << what;
    EXPECT_EQ(run.out, s.out) << what;
    EXPECT_EQ(run.err, s.err) << what;
    EXPECT_EQ(run.tracked, 1) << what;
  }
}

TEST_F(ConfigCommands, FailuresAndArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::string error;
  } cases[] = {
      {{"list"}, "yaml", "invalid output format yaml"},
      {{"list"}, "go-template={{.Foo}}",
       "template: print:1:2: executing \"print\" at <.Foo>: can't evaluate field Foo in type printer.ConfigValues"},
      {{"get", "KEY", "EXTRA"}, "text", "accepts 1 arg(s), received 2"},
      {{"set", "only-key"}, "text", "accepts 2 arg(s), received 1"},
      {{"set", "project", "my-proj"}, "text", "unable to resolve project my-proj"},
  };
  for (const auto& c : cases) {
    CmdRun run = Exec(c.args, c.output);
    EXPECT_EQ(run.error, c.error) << c.args[0] << " " << c.output;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ConfigCommands, RefreshTokenIsMaskedInListingsButNotInGet) {
  ASSERT_EQ(Exec({"set", "refresh-token", "s3cr3t"}).err, "refresh-token set\n");
  EXPECT_EQ(Exec({"get", "refresh-token"}).out, "s3cr3t\n");
  for (std::string output : {"text", "json-compact", "go-template={{.Values}}"}) {
    CmdRun list = Exec({"list"}, output);
    EXPECT_EQ(list.out.find("s3cr3t"), std::string::npos) << output << list.out;
    EXPECT_NE(list.out.find("refresh-token"), std::string::npos) << output;
    EXPECT_NE(list.out.find(kMaskedRefreshToken), std::string::npos) << output;
    CmdRun current = Exec({"current-context"}, output == "text" ? "json" : output);
    EXPECT_EQ(current.out.find("s3cr3t"), std::string::npos) << output << current.out;
  }
}

TEST_F(ConfigCommands, SetRefreshToken_ForgetsTheAccessTokenFirst) {
  {
    auto conf = config::Config::New((dir_ / "config.yaml").string(), (dir_ / "cache.yaml").string(), "");
    ASSERT_TRUE(conf.ok());
    ASSERT_TRUE(conf.value()->SaveAccessToken("old-access", config::Now() + std::chrono::hours(1)).ok());
  }
  ASSERT_EQ(Exec({"set", "refresh-token", "new"}).error, "");
  auto conf = config::Config::New((dir_ / "config.yaml").string(), (dir_ / "cache.yaml").string(), "");
  EXPECT_EQ(conf.value()->GetAccessToken().token, "");
}

TEST_F(ConfigCommands, Contexts_UseRenameDeleteAndList) {
  CmdRun current = Exec({"current-context"});
  ASSERT_EQ(current.error, "");
  std::string first = current.out;
  ASSERT_FALSE(first.empty());
  first.pop_back();

  EXPECT_EQ(Exec({"use-context", "ci"}).err, "using ci\n");
  EXPECT_EQ(Exec({"current-context"}).out, "ci\n");
  EXPECT_EQ(Exec({"list-contexts"}).out, "CONTEXT   \n" + Sprintf("%-10s", first) + "\nci        \n");
  EXPECT_EQ(Exec({"list-contexts"}, "json-compact").out, "[\"" + first + "\",\"ci\"]\n");

  CmdRun refused = Exec({"rename-context", first});
  EXPECT_EQ(refused.error, "context " + first + " already exists");
  EXPECT_EQ(Exec({"rename-context", "prod"}).err, "Renamed current context to prod\n");
  EXPECT_EQ(Exec({"current-context"}, "json-compact").out, "{\"Name\":\"prod\",\"Values\":{}}\n");

  EXPECT_EQ(Exec({"delete-context", "nothing-here"}).err, "Delete context nothing-here\n");
  EXPECT_EQ(Exec({"delete-context", first}).err, "Delete context " + first + "\n");
  EXPECT_EQ(Exec({"list-contexts"}, "json-compact").out, "[\"prod\"]\n");
}

TEST_F(ConfigCommands, SetProjectAndOrganization_StoreResolvedIds) {
  Deps deps;
  deps.projectIDLookup = [](cli::Command&, const std::string& value, const std::string& owner)
      -> Result<std::string> { return value == "my-proj" && owner == "acme" ? "p-123" : "<empty projectName>"; };
  deps.organizationIDLookup = [](cli::Command&, const std::string&) -> Result<std::string> {
    return std::string("o-9");
  };
  CmdRun set = Exec({"set", "project", "my-proj", "--owner", "acme"}, "text", deps);
  EXPECT_EQ(set.error, "");
  EXPECT_EQ(set.err, "Project set to my-proj\n");
  EXPECT_EQ(Exec({"get", "project"}).out, "p-123\n");
  // A lookup that yields only a placeholder stores nothing.
  EXPECT_EQ(Exec({"set", "project", "other"}, "text", deps).error, "unable to resolve project other");
  EXPECT_EQ(Exec({"get", "project"}).out, "p-123\n");
  EXPECT_EQ(Exec({"set", "organization", "Acme"}, "text", deps).err, "Organization set to Acme\n");
  EXPECT_EQ(Exec({"get", "organization"}).out, "o-9\n");
}

TEST_F(ConfigCommands, ClearCache_KeepsOrganizationsAndLogin) {
  {
    auto conf = config::Config::New((dir_ / "config.yaml").string(), (dir_ / "cache.yaml").string(), "");
    auto& c = *conf.value();
    ASSERT_TRUE(c.SaveRefreshToken("users/u", "rt").ok());
    ASSERT_TRUE(c.SaveAccessToken("at", config::Now() + std::chrono::hours(1)).ok());
    ASSERT_TRUE(c.UpdateProjectCache({{.id = "p1", .friendlyName = "one"}}).ok());
    ASSERT_TRUE(c.UpdateOrganizationCache({{.id = "o1", .friendlyName = "org"}}).ok());
  }
  CmdRun run = Exec({"clear-cache"});
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.out + run.err, "");
  auto conf = config::Config::New((dir_ / "config.yaml").string(), (dir_ / "cache.yaml").string(), "");
  auto& c = *conf.value();
  EXPECT_TRUE(c.GetProjectCache().empty());
  EXPECT_EQ(c.GetAccessToken().token, "");
  EXPECT_EQ(c.GetOrganizationCache().size(), 1u);
  EXPECT_EQ(c.GetRefreshToken(), "rt");
  EXPECT_EQ(Exec({"clear-cache", "x"}).error.empty(), false);
}

}  // namespace
}  // namespace vexa::configcmd
