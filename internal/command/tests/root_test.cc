// The root's pre-run in process: host choice, token source choice, the command line as typed,
// and the handles it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cli/command.h"
#include "internal/command/env.h"
#include "internal/command/root.h"
#include "internal/config/config.h"
#include "internal/config/env_token.h"

namespace vexa::command {
namespace {

namespace fs = std::filesystem;

// Sets variables for one test and restores the process environment afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& vars) {
    for (const char* name : {"VEXA_TOKEN", "VEXA_OAUTH_TOKEN", "VEXA_OAUTH_TOKEN_FILE",
                             "VEXA_OAUTH_TOKEN_AUDIENCE", "PELMO_TOKEN", "VEXA_API_HOST"}) {
      Save(name);
      unsetenv(name);
    }
    for (const auto& [k, v] : vars) {
      Save(k);
      setenv(k.c_str(), v.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v.has_value()) {
        setenv(k.c_str(), v->c_str(), 1);
      } else {
        unsetenv(k.c_str());
      }
    }
  }

 private:
  void Save(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa_root_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A root with one group ("services", alias "svc") holding "get" (with a secret --token) and
  // "exec" (which reads its own flags, a secret --password among them); their runs do nothing.
  struct Outcome {
    Result<void> result;
    std::string err;
  };
  Outcome RunRoot(Env& env, std::vector<std::string> args) {
    cli::Command root = InitRootCommand("vexa", "Vexa control", "", env);
    cli::Command& group = root.AddCommand(cli::Command({.use = "services", .aliases = {"svc"}}));
    cli::Command& get = group.AddCommand(cli::Command({
        .use = "get NAME",
        .run = [](cli::Command&, const cli::Args&) -> Result<void> { return Ok(); },
    }));
    get.Flags().String(nullptr, "token", "", "").Secret();
    cli::Command& exec = group.AddCommand(cli::Command({
        .use = "exec",
        .run = [](cli::Command&, const cli::Args&) -> Result<void> { return Ok(); },
        .disable_flag_parsing = true,
    }));
    exec.Flags().String(nullptr, "password", "", "").Secret();
    std::ostringstream out, err;
    root.SetOut(out);
    root.SetErr(err);
    args.insert(args.begin(), {"--config", (dir_ / "config.yaml").string(), "--cache-file",
                               (dir_ / "cache.yaml").string()});
    root.SetArgs(args);
    auto outcome = root.ExecuteC();
    return {outcome.result, err.str()};
  }
  void WriteConfig(const std::string& text) { std::ofstream(dir_ / "config.yaml") << text; }

  fs::path dir_;
};

TEST_F(RootTest, PreRun_ChoosesTheHost) {
  const std::string stored =
      "contexts:\n  - name: default\n    values:\n      api-server-host: stored.example:8443\n"
      "      api-server-insecure: \"true\"\n      api-server-use-grpc-web: \"true\"\n";
  struct Case {
    std::string name;
    std::string config;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string host;
    bool insecure;
    bool grpcWeb;
  };
  const std::vector<Case> cases = {
      {"default", "", {}, {}, "api.vexa.io:443", false, false},
      {"stored switches apply to the stored host", stored, {}, {}, "stored.example:8443", true, true},
      {"flag wins and ignores stored switches", stored, {"--host", "flag.example:1"}, {},
       "flag.example:1", false, false},
      {"environment wins over the context", stored, {}, {{"VEXA_API_HOST", "env.example:9"}},
       "env.example:9", false, false},
      {"flag wins over environment", "", {"-H", "flag.example"}, {{"VEXA_API_HOST", "env.example"}},
       "flag.example", false, false},
      {"stored switch never turns a flag off", "contexts:\n  - name: default\n    values: {}\n",
       {"--insecure"}, {}, "api.vexa.io:443", true, false},
  };
  for (const auto& c : cases) {
    ScopedEnv scoped(c.env);
    WriteConfig(c.config);
    Env env;
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"services", "get", "x"});
    Outcome o = RunRoot(env, args);
    ASSERT_TRUE(o.result.ok()) << c.name << ": " << o.result.error().message();
    ASSERT_NE(env.clientParams(), nullptr);
    EXPECT_EQ(env.clientParams()->host, c.host) << c.name;
    EXPECT_EQ(env.clientParams()->insecure, c.insecure) << c.name;
    EXPECT_EQ(env.clientParams()->useGrpcWeb, c.grpcWeb) << c.name;
  }
}

TEST_F(RootTest, PreRun_ChoosesTheTokenSource) {
  using Kind = TokenSource::Kind;
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<std::string> flags;
    std::string storedToken;
    Kind kind;
    bool required;
    std::string token;
    std::string file;
    std::string error;
  };
  const std::string audience = "VEXA_OAUTH_TOKEN_AUDIENCE";
  const std::vector<Case> cases = {
      {"nothing: required but absent", {}, {}, "", Kind::kUnauthenticated, true, "", "", ""},
      {"stored login", {}, {}, "stored-rt", Kind::kRefreshToken, true, "stored-rt", "", ""},
      {"unauthenticated wins", {{"VEXA_TOKEN", "t"}}, {"--unauthenticated"}, "",
       Kind::kUnauthenticated, false, "", "", ""},
      {"VEXA_TOKEN before the outside token", {{"VEXA_TOKEN", "t"}, {"VEXA_OAUTH_TOKEN", "o"}}, {},
       "", Kind::kRefreshToken, true, "t", "", ""},
      {"outside token with audience", {{"VEXA_OAUTH_TOKEN", "o"}, {audience, "aud"}}, {}, "",
       Kind::kOAuth, true, "o", "", ""},
      {"outside token file", {{"VEXA_OAUTH_TOKEN_FILE", "/nonexistent"}, {audience, "aud"}}, {},
       "", Kind::kOAuth, true, "", "/nonexistent", ""},
      {"outside token without audience", {{"VEXA_OAUTH_TOKEN", "o"}}, {}, "", Kind::kOAuth, true,
       "", "", "VEXA_OAUTH_TOKEN requires VEXA_OAUTH_TOKEN_AUDIENCE to also be set"},
      {"deprecated token", {{"PELMO_TOKEN", "p"}}, {}, "stored-rt", Kind::kRefreshToken, true, "p",
       "", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv scoped(c.env);
    WriteConfig(c.storedToken.empty()
                    ? ""
                    : "contexts:\n  - name: default\n    values:\n      refresh-token: " +
                          c.storedToken + "\n");
    Env env;
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"services", "get", "x"});
    Outcome o = RunRoot(env, args);
    if (!c.error.empty()) {
      ASSERT_FALSE(o.result.ok()) << c.name;
      EXPECT_EQ(o.result.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(o.result.ok()) << c.name << ": " << o.result.error().message();
    const TokenSource& s = env.clientParams()->tokenSource;
    EXPECT_EQ(s.kind, c.kind) << c.name;
    EXPECT_EQ(s.required, c.required) << c.name;
    EXPECT_EQ(s.token, c.token) << c.name;
    EXPECT_EQ(s.tokenFile, c.file) << c.name;
  }
}

TEST_F(RootTest, PreRun_OAuthTokenFile_BindsTheFromEnvContextToItsContent) {
  std::ofstream(dir_ / "token") << "  file-token\n";
  ScopedEnv scoped({{"VEXA_OAUTH_TOKEN_FILE", (dir_ / "token").string()},
                    {"VEXA_OAUTH_TOKEN_AUDIENCE", "aud"}});
  Env env;
  ASSERT_TRUE(RunRoot(env, {"services", "get", "x"}).result.ok());
  EXPECT_EQ(env.conf->CurrentContext(), "from-env");
  EXPECT_EQ(env.conf->GetRefreshTokenHash(), config::RefreshTokenHash("file-token"));
}

TEST_F(RootTest, PreRun_RecordsTheCommandLineAsTyped) {
  ScopedEnv scoped({});
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string typed;
  };
  const std::vector<Case> cases = {
      {{"svc", "get", "cart"}, "vexa services get", "  get cart"},
      {{"services", "get", "--output", "json", "cart"}, "vexa services get", "  get cart"},
      {{}, "vexa", "vexa "},
  };
  for (const auto& c : cases) {
    Env env;
    Outcome o = RunRoot(env, c.args);
    ASSERT_TRUE(o.result.ok()) << o.result.error().message();
    ASSERT_NE(env.clientParams(), nullptr);
    EXPECT_EQ(env.clientParams()->commandArgs, c.path);
    EXPECT_EQ(env.clientParams()->actualCommandArgs, c.typed);
    EXPECT_EQ(env.conf->CurrentContext(), "default");
  }
}

TEST_F(RootTest, PreRun_SecretFlagValuesStayOffTheCommandLine) {
  // The command that reads its own flags sees every word, the root's flags included, so the
  // configuration is found through HOME.
  ScopedEnv scoped({{"HOME", dir_.string()}});
  struct Case {
    std::vector<std::string> args;
    std::string typed_ends;
  };
  for (const Case& c : std::vector<Case>{
           {{"svc", "get", "--token", "t0ken", "cart"}, "  get cart"},
           {{"svc", "get", "--token=t0ken", "cart"}, "  get cart"},
           {{"services", "exec", "--password", "t0ken", "ls"}, " --password *** ls"},
           {{"services", "exec", "ls", "--password=t0ken"}, " ls --password=***"},
       }) {
    Env env;
    Outcome o = RunRoot(env, c.args);
    ASSERT_TRUE(o.result.ok()) << o.result.error().message();
    ASSERT_NE(env.clientParams(), nullptr);
    const std::string& typed = env.clientParams()->actualCommandArgs;
    size_t tail = std::min(typed.size(), c.typed_ends.size());
    EXPECT_EQ(typed.substr(typed.size() - tail), c.typed_ends) << typed;
    for (const std::string& word : env.clientParams()->positional) {
      EXPECT_EQ(word.find("t0ken"), std::string::npos) << typed;
    }
  }
}

TEST_F(RootTest, Handles_ReportNotAvailableWithoutMakers_AndBuildOnceWithThem) {
  ScopedEnv scoped({});
  Env env;
  auto before = env.Print();
  ASSERT_FALSE(before.ok());
  EXPECT_TRUE(Is(before.error(), kErrNotAvailable));
  ASSERT_TRUE(RunRoot(env, {"--output", "json", "-q", "services", "get", "x"}).result.ok());
  auto client = env.ManagementClient();
  ASSERT_FALSE(client.ok());
  EXPECT_TRUE(Is(client.error(), kErrNotAvailable));
  EXPECT_FALSE(env.HttpClient().ok());

  int made = 0;
  env.makers.printer = [&made](const PrinterParams& p) -> std::shared_ptr<printer::Printer> {
    ++made;
    EXPECT_EQ(p.output, "json");
    EXPECT_TRUE(p.quiet);
    EXPECT_EQ(p.pageMode, "auto");
    return nullptr;
  };
  (void)env.Print();
  EXPECT_EQ(made, 1);
}

TEST_F(RootTest, PreRun_NotRunForHelpOrParseErrors) {
  ScopedEnv scoped({});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"services"},
        std::vector<std::string>{"services", "get", "--nope"}}) {
    Env env;
    (void)RunRoot(env, args);
    EXPECT_EQ(env.conf, nullptr) << args.back();
  }
  EXPECT_FALSE(fs::exists(dir_ / "config.yaml"));
}

}  // namespace
}  // namespace vexa::command
