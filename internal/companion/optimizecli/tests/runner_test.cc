// The command runner against scripts standing in for the program: command lines, environments,
// refusals, caps and how a run's outcome becomes an answer or an error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>

#include "internal/base/text.h"
#include "internal/cli/command.h"
#include "internal/command/root.h"
#include "internal/companion/optimizecli/optimizecli.h"
#include "internal/companion/optimizecli/tests/script_child.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "test/support/env.h"

namespace vexa::companion::optimizecli {
namespace {

using W = std::vector<std::string>;
using testing::ScriptFolder;

using testsupport::ScopedEnv;

Runner Enabled() {
  Runner r;
  r.Enabled = true;
  r.Address = [](std::string_view surface) -> Result<std::string> {
    if (surface == "trainer") return std::string("http://127.0.0.1:7001");
    if (surface == "gateway") return std::string("https://user:secret@gw.example");
    return Error("no address");
  };
  return r;
}

TEST(Runner, ChildRunsAsTheConsoleLogin) {
  ScriptFolder f;
  f.Child("echo '{\"ok\":true}'\n");
  ScopedEnv url("VEXA_OPTIMIZE_URL", "http://127.0.0.1:9");
  ScopedEnv color("NO_COLOR", "0");
  ScopedEnv kept("VEXA_RUNNER_TEST_KEPT", "yes");
  Runner r = Enabled();
  r.CLIContext = "other";
  r.ConfigFile = "/c/config.yaml";
  r.CacheFile = "/c/cache.yaml";
  r.Host = "api.example:443";
  r.Insecure = r.Unauthenticated = r.UseGrpcWeb = true;
  auto out = r.ReadArgs(Context::Background(), {"training", "runs", "get", "r1"}, 1024);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "{\"ok\":true}\n");
  EXPECT_EQ(f.Read("args.log"),
            "--context=other\n--config=/c/config.yaml\n--cache-file=/c/cache.yaml\n"
            "--host=api.example:443\n--insecure\n--unauthenticated\n--use-grpc-web\n"
            "optimize\ntraining\nruns\nget\nr1\n");
  std::string env = f.Read("env.log");
  EXPECT_EQ(env.find("VEXA_OPTIMIZE_URL="), std::string::npos);
  EXPECT_NE(env.find("TRAINER_URL=http://127.0.0.1:7001\n"), std::string::npos);
  EXPECT_NE(env.find("GATEWAY_URL=https://user:secret@gw.example\n"), std::string::npos);
  EXPECT_EQ(env.find("REGISTRY_URL="), std::string::npos);  // its address step failed
  EXPECT_NE(env.find("NO_COLOR=1\n"), std::string::npos);
  EXPECT_EQ(env.find("NO_COLOR=0"), std::string::npos);
  EXPECT_NE(env.find("VEXA_RUNNER_TEST_KEPT=yes\n"), std::string::npos);

  // The environment handed to the child ends with the two quiet switches.
  auto cmd = r.Command(Context::Background(), {"training", "runs", "list"});
  ASSERT_TRUE(cmd.ok());
  const auto& e = *cmd->spec.env;
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[e.size() - 2], "VEXA_DISABLE_PROMPTS=true");
  EXPECT_EQ(e.back(), "NO_COLOR=1");
  EXPECT_EQ(cmd->WaitDelay, std::chrono::milliseconds(1000));
}

TEST(Runner, EmptyLoginGivesNoGlobalFlags) {
  ScriptFolder f;
  f.Child("");
  Runner r = Enabled();
  auto cmd = r.Command(Context::Background(), {"registry", "list"});
  ASSERT_TRUE(cmd.ok());
  EXPECT_EQ(cmd->spec.args, (W{"optimize", "registry", "list"}));
  auto routes = r.RoutesCommand(Context::Background(), "shop");
  ASSERT_TRUE(routes.ok());
  EXPECT_EQ(routes->spec.args, (W{"routes", "list", "--project=shop", "-o", "json"}));
  auto probe = r.ProbeCommand(Context::Background(), "https://opt.example", {"pricing-catalog", "get"});
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe->spec.args, (W{"optimize", "pricing-catalog", "get"}));
  const auto& e = *probe->spec.env;
  EXPECT_EQ(e[e.size() - 3], "VEXA_OPTIMIZE_URL=https://opt.example");
  auto clear = r.ProbeCommand(Context::Background(), "http://opt.example", {"x"});
  ASSERT_FALSE(clear.ok());
  EXPECT_EQ(jsonhttp::StatusOf(clear.error()), 503);
  EXPECT_EQ(clear.error().message(),
            "the Optimize route at http://opt.example must use https, since reads carry your access token");
}

TEST(Runner, NotEnabledRefusesEveryBuilder) {
  ScriptFolder f;
  f.Child("touch '" + f.Path("ran") + "'\n");
  Runner r;
  const std::string want = "Vexa Optimize is not enabled; start the local console with --enable-optimize";
  auto cmd = r.Command(Context::Background(), {"training"});
  ASSERT_FALSE(cmd.ok());
  EXPECT_EQ(cmd.error().message(), want);
  EXPECT_FALSE(cmd.error().status().has_value());
  ASSERT_TRUE(r.Ready().has_value());
  EXPECT_EQ(r.Ready()->message(), want);
  EXPECT_EQ(r.ProbeCommand(Context::Background(), "https://a.example", {}).error().message(), want);
  EXPECT_EQ(r.RoutesCommand(Context::Background(), "p").error().message(), want);
  EXPECT_EQ(r.ReadArgs(Context::Background(), {"training"}, 10).error().message(), want);
  EXPECT_FALSE(std::filesystem::exists(f.Path("ran")));
  EXPECT_FALSE(Enabled().Ready().has_value());
}

TEST(Runner, RefusesLoginFlags) {
  struct Case {
    W words;
    std::string refused;  // the name in the message; empty when the words pass
  } cases[] = {
      {{"runs", "--context=prod"}, "--context"},
      {{"runs", "--trainer-url"}, "--trainer-url"},
      {{"runs", "--trainer-url=http://x"}, "--trainer-url"},
      {{"runs", "--url"}, "--url"},
      {{"runs", "--url=http://x"}, "--url"},
      {{"runs", "-H"}, "-H"},
      {{"runs", "-qH"}, "-H"},
      {{"runs", "-H=evil:443"}, "-H"},
      {{"runs", "--hostname"}, ""},
      {{"runs", "--insecure=false"}, "--insecure"},
      {{"spend", "get", "--caller", "--config"}, "--config"},
      {{"runs", "list", "-o", "json"}, ""},
  };
  Runner r = Enabled();
  for (const auto& c : cases) {
    auto cmd = r.Command(Context::Background(), c.words);
    if (c.refused.empty()) {
      EXPECT_TRUE(cmd.ok()) << text::Join(c.words, " ");
    } else {
      ASSERT_FALSE(cmd.ok()) << text::Join(c.words, " ");
      EXPECT_EQ(cmd.error().message(), c.refused + " cannot be set: a command runs as the daemon's login");
    }
  }
}

// Every global flag of the program that could change whose login, which host, which files or
// which transport a child uses is refused in each of its forms. A flag added to the root later
// fails here until it is either refused or named harmless below.
TEST(Runner, RefusesEveryLoginChangingRootFlag) {
  const std::set<std::string> harmless = {"timeout", "output", "verbose", "debug",
                                          "quiet",   "disable-prompt", "page-mode"};
  command::Env env;
  cli::Command root = command::InitRootCommand("vexa", "", "", env);
  Runner r = Enabled();
  int checked = 0;
  for (const auto& flag : root.PersistentFlags().flags()) {
    if (harmless.contains(flag->name())) continue;
    ++checked;
    W forms = {"--" + flag->name(), "--" + flag->name() + "=x"};
    if (flag->shorthand() != 0) {
      forms.push_back(std::string("-") + flag->shorthand());
      forms.push_back(std::string("-q") + flag->shorthand());
    }
    for (const auto& form : forms) {
      EXPECT_FALSE(r.Command(Context::Background(), {"training", "runs", "list", form}).ok())
          << form << " reaches the child";
    }
  }
  EXPECT_GE(checked, 7);
}

TEST(Runner, CallerWordsRunAsSystemIdsAndKeepTheCallersLabel) {
  ScriptFolder f;
  f.Child("echo '  broke  ' >&2\nexit 3\n");
  auto out = Enabled().ReadArgs(Context::Background(), {"callers", "list", "-o", "json"}, 100);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "vexa optimize callers list -o json: broke");
  EXPECT_TRUE(Is(out.error(), kErrRun));
  EXPECT_EQ(f.Read("args.log"), "optimize\nspend\nsystem-ids\n");
}

TEST(Runner, ReadSortsTheOutcome) {
  ScriptFolder f;
  struct Case {
    std::string body;
    int64_t limit;
    std::string want_out, want_err;
  } cases[] = {
      {"printf 'hello'\n", 5, "hello", ""},
      {"printf 'hello!'\n", 5, "", "vexa optimize training runs list printed more than 5 bytes"},
      {"echo out; exit 4\n", 100, "", "vexa optimize training runs list: exit status 4"},
      {"echo '\n  why it failed \n' >&2; exit 1\n", 100, "", "vexa optimize training runs list: why it failed"},
      {"head -c 200000 /dev/zero; exit 0\n", 10, "", "vexa optimize training runs list printed more than 10 bytes"},
  };
  for (const auto& c : cases) {
    f.Child(c.body);
    auto out = Enabled().ReadArgs(Context::Background(), {"training", "runs", "list"}, c.limit);
    if (c.want_err.empty()) {
      ASSERT_TRUE(out.ok()) << out.error().message();
      EXPECT_EQ(*out, c.want_out);
    } else {
      ASSERT_FALSE(out.ok()) << c.body;
      EXPECT_EQ(out.error().message(), c.want_err);
    }
  }
  // Over the cap is refused by Read itself with its own text.
  f.Child("printf 'hello!'\n");
  auto cmd = Enabled().Command(Context::Background(), {"x"});
  ASSERT_TRUE(cmd.ok());
  auto over = Read(Context::Background(), std::move(*cmd), 5);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "printed more than its limit");
}

TEST(Runner, PassedDeadlineTimesOut) {
  ScriptFolder f;
  f.Child("sleep 30\n");
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto t0 = std::chrono::steady_clock::now();
  auto out = Enabled().ReadArgs(ctx, {"training", "runs", "wait", "r1"}, 100);
  cancel();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "vexa optimize training runs wait r1 timed out");
  EXPECT_TRUE(Is(out.error(), kErrDeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(Runner, BatchScriptIsNeverStarted) {
  ScriptFolder f;
  std::string marker = f.Path("ran");
  f.Script("vexa.CMD", "touch '" + marker + "'\n");
  ScopedEnv path("PATH", f.dir() + ":/usr/bin:/bin");
  // This test program's name does not begin with "vexa": the children run "vexa" by name.
  EXPECT_EQ(RealVexaExecutable(), "vexa");
  SetVexaExecutable([] { return "vexa.CMD"; });
  const std::string want =
      "vexa resolves to a batch script, which cannot be passed values safely: " + f.Path("vexa.CMD");
  auto cmd = Enabled().Command(Context::Background(), {"training", "runs", "list"});
  ASSERT_TRUE(cmd.ok());
  ASSERT_TRUE(RefuseBatchScript(*cmd).has_value());
  EXPECT_EQ(RefuseBatchScript(*cmd)->message(), want);
  Captured c = Capture(*cmd, 100);
  ASSERT_TRUE(c.err.has_value());
  EXPECT_TRUE(Is(*c.err, kErrBatchScript));
  EXPECT_EQ(Read(Context::Background(), *cmd, 100).error().message(), want);
  auto read = Enabled().ReadArgs(Context::Background(), {"training", "runs", "list"}, 100);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), want);
  EXPECT_FALSE(std::filesystem::exists(marker));

  processes::Cmd other = processes::Command(Context::Background(), "/opt/x.Bat", {});
  EXPECT_TRUE(RefuseBatchScript(other).has_value());
  other.spec.program = "/opt/a.bat/vexa";
  EXPECT_FALSE(RefuseBatchScript(other).has_value());
}

TEST(Runner, Reaches) {
  Runner r = Enabled();
  struct Case {
    W words;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"training", "runs", "grafana", "r1"}, ""},
      {{"training", "runs", "get"}, "http://127.0.0.1:7001"},
      {{"spend", "get"}, ""},
      {{"eval", "run"}, ""},
      {{"registry", "list"}, ""},  // its address step fails
      {{"rulesets", "list"}, "https://user:xxxxx@gw.example"},
      {{"use-cases", "set"}, "https://user:xxxxx@gw.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.Reaches(c.words), c.want) << text::Join(c.words, " ");
}

TEST(Capped, KeepsWhatFitsAndNeverFails) {
  Capped ten(10);
  EXPECT_EQ(ten.Put("abcd"), 4u);
  EXPECT_FALSE(ten.Over);
  EXPECT_EQ(ten.Put("efghijkl"), 8u);
  EXPECT_TRUE(ten.Over);
  EXPECT_EQ(ten.String(), "abcdefghij");
  Capped none(0);
  EXPECT_EQ(none.Put(""), 0u);
  EXPECT_FALSE(none.Over);
  EXPECT_EQ(none.Put("x"), 1u);
  EXPECT_TRUE(none.Over);
  EXPECT_EQ(none.Bytes(), "");
}

TEST(Failure, KeepsACarriedStatus) {
  Error carried = jsonhttp::Errorf(503, "still finding Vexa Optimize for this login");
  Error wrapped = Wrap(carried, "vexa optimize training runs list");
  EXPECT_EQ(jsonhttp::StatusOf(Failure(wrapped, 400)), 503);
  EXPECT_EQ(Failure(wrapped, 400).message(), wrapped.message());
  Error plain("boom");
  Error given = Failure(plain, 409);
  EXPECT_EQ(jsonhttp::StatusOf(given), 409);
  EXPECT_EQ(given.message(), "boom");
}

TEST(Answer, OneJsonValueElseTrimmedText) {
  struct Case {
    std::string printed, want;
  } cases[] = {
      {" \n not json \n", R"("not json")"},
      {"\n {\"b\": 1.50, \"a\": [1, 2.0]} \n", R"({"a":[1,2],"b":1.5})"},
      {R"({"systemId":"s"})", R"({"caller":{"basis":"declared","callers":1,"kind":"held","value":"s"},"systemId":"s"})"},
      {"1 2", R"("1 2")"},
  };
  for (const auto& c : cases) {
    auto out = json::EncodeAny(Answer(c.printed));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, c.want) << c.printed;
  }
}

TEST(Gateway, SettingsAndUsableAddresses) {
  ScriptFolder f;
  std::string settings = f.Path("profiles.json");
  std::ofstream(settings) << R"({"console":{"agentGateways":{"dev":"https://gw.example/v1","n":3}}})";
  EXPECT_EQ(CLIGateway(settings, "dev"), "https://gw.example/v1");
  EXPECT_EQ(CLIGateway(settings, "n"), "");
  EXPECT_EQ(CLIGateway(settings, "prod"), "");
  EXPECT_EQ(CLIGateway(f.Path("missing.json"), "dev"), "");
  struct Case {
    std::string address;
    bool usable;
  } cases[] = {
      {"https://gw.example", true}, {"HTTP://127.0.0.1:8080/v1", true}, {"https://", false},
      {"ftp://gw.example", false},  {"https://gw.example/\"x", false},   {"https://gw\\x", false},
      {"gw.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UsableGateway(c.address), c.usable) << c.address;
}

}  // namespace
}  // namespace vexa::companion::optimizecli
