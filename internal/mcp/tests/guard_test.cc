// The argument readers, the two guards, the status answers and the environment filters.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "api/conn.h"
#include "internal/base/format.h"
#include "internal/mcp/bridge.h"
#include "internal/mcp/mcp.h"
#include "internal/mcp/toolsets/toolsets.h"
#include "internal/runguard/runguard.h"

namespace vexa::mcp {
namespace {

// Sets environment variables for one test and puts the old values back.
class EnvScope {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

CallToolRequest Req(std::string name, std::string args) { return CallToolRequest{std::move(name), std::move(args)}; }

TEST(McpToolsets, ValidateResolveSplit) {
  auto bad = toolsets::Validate(toolsets::Split("projects,bogus"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "unknown toolset \"bogus\"; available toolsets: [projects services routes descriptor sdd local build git "
            "backoffice browser exit-conditions canvas]");
  EXPECT_FALSE(toolsets::Validate(toolsets::Split("projects,")).ok());
  EXPECT_FALSE(toolsets::Validate({"Projects"}).ok());
  EXPECT_TRUE(toolsets::Validate({}).ok());
  EXPECT_EQ(toolsets::Split(" projects , services "), (std::vector<std::string>{"projects", "services"}));
  EXPECT_EQ(toolsets::Resolve({"projects", "all"}).size(), 12u);
  EXPECT_EQ(toolsets::Resolve({}).size(), 12u);
  EXPECT_EQ(toolsets::Resolve({"git", "projects", "git"}), (std::vector<std::string>{"git", "projects", "git"}));
  EXPECT_TRUE(toolsets::IsEnabled({"git"}, "git"));
  EXPECT_FALSE(toolsets::IsEnabled({"git"}, "Git"));
}

TEST(McpArguments, Readers) {
  auto missing = RequireString(Req("t", R"(["project"])"), "project");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "missing required parameter \"project\"");
  auto notText = RequireString(Req("t", R"({"project":0})"), "project");
  EXPECT_EQ(notText.error().message(), "parameter \"project\" must be a string");
  auto empty = RequireString(Req("t", R"({"project":""})"), "project");
  EXPECT_EQ(empty.error().message(), "parameter \"project\" must not be empty");
  EXPECT_EQ(*RequireString(Req("t", R"({"project":" p "})"), "project"), " p ");
  EXPECT_EQ(RequireString(Req("t", R"({"project":null})"), "project").error().message(),
            "missing required parameter \"project\"");

  struct IntCase {
    const char* args;
    int64_t want;
  } ints[] = {
      {R"({"n":7.9})", 7},
      {R"({"n":-7.9})", -7},
      {R"({"n":"7"})", 42},
      {R"({"n":1e30})", std::numeric_limits<int64_t>::max()},
      {R"({"n":-1e30})", std::numeric_limits<int64_t>::min()},
      {R"({"n":18446744073709551615})", std::numeric_limits<int64_t>::max()},
      {R"({"n":null})", 42},
      {R"([1])", 42},
  };
  for (const auto& c : ints) EXPECT_EQ(GetInt(Req("t", c.args), "n", 42), c.want) << c.args;

  EXPECT_TRUE(GetBool(Req("t", R"({"b":true})"), "b", false));
  EXPECT_FALSE(GetBool(Req("t", R"({"b":"true"})"), "b", false));
  EXPECT_EQ(GetString(Req("t", R"({"s":""})"), "s", "d"), "");
  EXPECT_EQ(GetString(Req("t", R"({"s":5})"), "s", "d"), "d");
  EXPECT_EQ(*GetRawArgText(Req("t", R"({"env":{"b":1,"a":true}})"), "env"), R"({"b":1,"a":true})");
  EXPECT_FALSE(GetRawArg(Req("t", R"({"env":1})"), "other").has_value());
}

TEST(McpGuards, FlagValueOnlyInARunAndOnlyOnCommandLineTools) {
  EnvScope env;
  env.Set("VEXA_RUN_ID", nullptr);
  env.Set("VEXA_CONSOLE_STARTED", "1");
  EXPECT_FALSE(flagAsValue(Req("vexa_projects_list", R"({"project":"-x"})")).has_value());
  env.Set("VEXA_RUN_ID", "r1");
  EXPECT_FALSE(flagAsValue(Req("vexa_git_commit", R"({"message":"-m"})")).has_value());
  EXPECT_EQ(flagAsValue(Req("vexa_services_get", R"({"service":"--host=evil"})")).value_or(""),
            "flag-value: service may not start with -: it would be read as a flag");
  EXPECT_FALSE(flagAsValue(Req("vexa_backoffice_list_components", R"({"service":"-x"})")).has_value());
  EXPECT_FALSE(flagAsValue(Req("vexa_run_context", R"({"service":"-x"})")).has_value());
  EXPECT_FALSE(flagAsValue(Req("vexa_services_get", R"({"service":"ok","n":-1})")).has_value());
}

TEST(McpGuards, ConsoleRunRefusals) {
  EnvScope env;
  env.Set("VEXA_RUN_ID", nullptr);
  env.Set("VEXA_CONSOLE_STARTED", nullptr);
  EXPECT_FALSE(outsideConsoleRun(Req("vexa_ec_approve", R"({"policy":"x","directory":42})")).has_value());
  env.Set("VEXA_CONSOLE_STARTED", "1");
  EXPECT_EQ(outsideConsoleRun(Req("vexa_ec_approve", "{}")).value_or(""),
            "console-run: a command the console started does not run vexa_ec_approve; a person records it outside "
            "the console run");
  EXPECT_EQ(outsideConsoleRun(Req("vexa_projects_list", R"({"policy":"p"})")).value_or(""),
            "a command the console started takes no policy: it runs under its project's policy");
  EXPECT_FALSE(outsideConsoleRun(Req("vexa_projects_list", R"({"policy":null})")).has_value());
  EXPECT_EQ(outsideConsoleRun(Req("vexa_local_start", R"({"directory":42})")).value_or(""),
            "directory must be a path in this project");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string wd = std::filesystem::canonical(cwd).string();
  EXPECT_FALSE(outsideConsoleRun(Req("vexa_local_start", R"({"directory":"."})")).has_value());
  EXPECT_EQ(outsideConsoleRun(Req("vexa_local_start", R"({"directory":"/"})")).value_or(""),
            "a command the console started works only in its project, " + wd + "; / is outside it");
  EXPECT_EQ(outsideConsoleRun(Req("vexa_local_start", R"({"directory":"no-such-folder"})")).value_or(""),
            "a command the console started works only in its project, " + wd + "; no-such-folder is outside it");
}

TEST(McpGuards, RunNamedByTheRecordLimitsTools) {
  EnvScope env;
  env.Set("VEXA_CONSOLE_STARTED", nullptr);
  env.Set("VEXA_RUN_ID", "r-plan");
  runguard::Install({.projectRoot = [](const std::string&) -> Result<std::string> { return std::string("."); },
                     .openRun = [](const std::string&, const std::string& run) -> std::optional<runguard::OpenRun> {
                       if (run != "r-plan") return std::nullopt;
                       return runguard::OpenRun{.command = "/vexa:plan", .service = ""};
                     }});
  EXPECT_EQ(outsideConsoleRun(Req("vexa_build_image", "{}")).value_or(""),
            "console-run: vexa_build_image is not a tool a console run of /vexa:plan calls");
  EXPECT_FALSE(outsideConsoleRun(Req("vexa_run_context", "{}")).has_value());
  runguard::Install({});
}

TEST(McpErrors, NormalizeStatus) {
  auto nf = NormalizeGRPCError(api::StatusError(api::Code::kNotFound, "x"));
  ASSERT_TRUE(nf.result.has_value());
  EXPECT_FALSE(nf.error.has_value());
  EXPECT_TRUE(nf.result->is_error);
  EXPECT_EQ(nf.result->content.at(0).text, "Not found: x");
  auto auth = NormalizeGRPCError(api::StatusError(api::Code::kUnauthenticated, "secret detail"));
  EXPECT_EQ(auth.result->content.at(0).text,
            "Authentication required: please authenticate with 'vexa auth login'");
  auto down = NormalizeGRPCError(api::StatusError(api::Code::kUnavailable, "gone"));
  EXPECT_FALSE(down.result.has_value());
  EXPECT_EQ(down.error->message(), "Unavailable: gone");
  auto plain = NormalizeGRPCError(Errorf("plain"));
  EXPECT_EQ(plain.error->message(), "plain");
  EXPECT_FALSE(plain.result.has_value());
}

TEST(McpBridge, EnvironmentFilters) {
  std::vector<std::string> env{"PATH=/bin", "vexa_run_id=1", "VEXA_CONSOLE_STARTED=1", "Vexa_Console_Started=x",
                               "VEXA_RUN_SERVICE=shop", "VEXA_RUN_ID", "=odd", "VEXA_RUN_ID_X=1"};
  EXPECT_EQ(ChildEnv(env), (std::vector<std::string>{"PATH=/bin", "vexa_run_id=1", "VEXA_RUN_SERVICE=shop",
                                                     "VEXA_RUN_ID", "=odd", "VEXA_RUN_ID_X=1"}));
  EXPECT_EQ(ServerEnv(env),
            (std::vector<std::string>{"PATH=/bin", "VEXA_RUN_SERVICE=shop", "=odd", "VEXA_RUN_ID_X=1"}));
  EXPECT_EQ(env.size(), 8u);
}

}  // namespace
}  // namespace vexa::mcp
