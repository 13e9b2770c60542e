#include "optimize-cli/internal/command/command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "optimize-cli/optimize/optimize.h"
#include "test/support/net.h"
#include "test/support/scripted_server.h"

namespace vexa::optimize::command {
namespace {

TEST(OptimizeNames, OnlyDelimitedMentionsAreRenamed) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"run `vexa-optimize training runs list`", "run `vexa optimize training runs list`"},
           Case{"vexa-optimize", "vexa optimize"},
           Case{"(vexa-optimize) and \"vexa-optimize\"", "(vexa optimize) and \"vexa optimize\""},
           Case{"xvexa-optimize stays", "xvexa-optimize stays"},
           Case{"vexa-optimize-x stays", "vexa-optimize-x stays"},
           Case{"vexa-optimize2 stays", "vexa-optimize2 stays"},
           Case{"'vexa-optimize'\nvexa-optimize", "'vexa optimize'\nvexa optimize"},
       }) {
    EXPECT_EQ(Named(c.in, "vexa optimize"), c.out) << c.in;
  }
  EXPECT_EQ(Named("vexa-optimize x", "vexa-optimize"), "vexa-optimize x");
  Error inner("the service answered; vexa-optimize follows no redirect");
  Error named = NamedError(inner, "vexa optimize");
  EXPECT_EQ(named.message(), "the service answered; vexa optimize follows no redirect");
  EXPECT_EQ(named.cause()->message(), inner.message());
  EXPECT_EQ(Declined("the ruleset").message(), "aborted by user; the ruleset was not changed");
}

TEST(OptimizeOptions, HostFlagsAreSharedOrRefused) {
  {
    cli::FlagSet host, own;
    host.String(nullptr, "json", "", "the host's own");
    EXPECT_EQ(Register(own, &host).error().message(),
              "the host defines --json, which this tree owns rather than shares; rename the "
              "host's flag or mark \"json\" Shared in Options");
  }
  {
    cli::FlagSet host, own;
    host.String(nullptr, "format", "", "").Short('o');
    EXPECT_EQ(Register(own, &host).error().message(),
              "the host's -o is --format, which collides with this tree's --output -o");
  }
  {
    cli::FlagSet host, own;
    host.String(nullptr, "timeout", "soon", "");
    EXPECT_NE(Register(own, &host).error().message().find(
                  "the host's --timeout does not read as a duration; timeout would read it as "
                  "the zero value: "),
              std::string::npos);
  }
  {
    cli::FlagSet host, own;
    host.String(nullptr, "output", "json", "");
    host.Bool(nullptr, "jump", false, "").Short('j');
    auto values = Register(own, &host);
    ASSERT_TRUE(values.ok()) << values.error().message();
    EXPECT_EQ(values.value()->String("output"), "json");
    EXPECT_EQ(own.Lookup("output"), nullptr);
    EXPECT_NE(own.Lookup("trainer-url"), nullptr);
    EXPECT_EQ(values.value()->Duration("timeout"), std::chrono::seconds(30));
    EXPECT_FALSE(values.value()->Changed("timeout"));
  }
  std::vector<std::string> names;
  for (const auto& o : Options()) names.push_back(o.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"output", "quiet", "timeout", "disable-prompt",
                                             "page-mode", "region", "context", "force",
                                             "trainer-url", "json", "jq", "no-color"}));
}

TEST(OptimizeFields, JsonNamesAndTheListingMark) {
  EXPECT_EQ(ParseFields(" id , ,name,"), (std::vector<std::string>{"id", "name"}));
  EXPECT_TRUE(ParseFields("").empty());
  cli::Command cmd({.use = "get"});
  cmd.Flags().String(nullptr, "json", "", "");
  cli::ArgsCheck check = ArgsOrFieldList(cli::ExactArgs(1));
  EXPECT_FALSE(check(cmd, {}).ok());
  ASSERT_TRUE(cmd.Flags().Set("json", "").ok());
  EXPECT_TRUE(ListingFields(cmd));
  EXPECT_TRUE(check(cmd, {}).ok());
  ASSERT_TRUE(cmd.Flags().Set("json", "id").ok());
  EXPECT_FALSE(ListingFields(cmd));
}

TEST(OptimizeAct, ARefusedChangeIsNotSentAgain) {
  Env env(Hooks{});
  std::ostringstream err;
  env.Print.Err = &err;
  cli::Command cmd({.use = "apply"});
  int calls = 0;
  auto r = Act(cmd, env, "gateway-router", [&]() -> Result<void> {
    ++calls;
    return Error("conflict").WithStatus(409);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(StatusCodeOf(r.error(), 0), 409);
}

struct Mounted {
  cli::Command host{cli::CommandSpec{.use = "vexa"}};
  std::ostringstream out, err;
  cli::Command* tree = nullptr;

  explicit Mounted(std::shared_ptr<Extras> extras = nullptr) {
    host.PersistentFlags().String(nullptr, "output", "text", "").Short('o');
    optimize::Lent lent;
    lent.host_flags = &host.PersistentFlags();
    lent.out = &out;
    lent.err = &err;
    lent.hooks.address = optimize::EnvironmentAddress;
    lent.hooks.extras = std::move(extras);
    auto t = optimize::Command(std::move(lent));
    EXPECT_TRUE(t.ok()) << t.error().message();
    tree = &host.AddCommand(std::move(t.value().root));
    t.value().Mounted(*tree);
    host.SetOut(out);
    host.SetErr(err);
  }
  Result<void> Run(std::vector<std::string> args) {
    host.SetArgs(std::move(args));
    return host.ExecuteC().result;
  }
};

TEST(OptimizeTree, GroupsInOrderAndPlaceholderHelpNamesTheMountedPath) {
  Mounted m;
  std::vector<std::string> names;
  for (cli::Command* c : m.tree->InsertionOrder()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "models", "spend", "use-cases", "pricing-catalog", "training", "datasets",
                       "rulesets", "routing-classifiers", "routing-destinations",
                       "routing-experiments", "routing-lock", "routing-previews",
                       "routing-pipeline", "traffic", "captures", "status", "eval", "registry"}));
  ASSERT_TRUE(m.Run({"optimize", "training", "--help"}).ok());
  const std::string help = m.out.str();
  EXPECT_NE(help.find("vexa optimize training runs branch"), std::string::npos) << help;
  EXPECT_EQ(help.find("vexa-optimize"), std::string::npos) << help;
  m.out.str("");
  auto r = m.Run({"optimize", "training", "runs"});
  EXPECT_NE(m.out.str().find("Manage training runs, snapshots and child runs"), std::string::npos)
      << m.out.str();
}

TEST(OptimizeTree, HiddenDatasetsNamesTheRegistryCommandAndLongHelps) {
  Mounted m;
  ASSERT_TRUE(m.Run({"optimize", "dataset"}).ok());
  EXPECT_EQ(m.err.str(), "`datasets` is `registry datasets`: run \"vexa optimize registry datasets\"\n");
  m.err.str("");
  ASSERT_TRUE(m.Run({"optimize", "registry"}).ok());
  EXPECT_EQ(m.err.str(), "") << "only the hidden copy notes the other command";

  m.out.str("");
  ASSERT_TRUE(m.Run({"optimize", "routing-pipelines", "--help"}).ok());
  EXPECT_NE(m.out.str().find("only when an object-storage stage is on the ext-proc chain"),
            std::string::npos)
      << m.out.str();
  m.out.str("");
  ASSERT_TRUE(m.Run({"optimize", "training", "info", "--help"}).ok());
  EXPECT_NE(m.out.str().find("its startup is complete"), std::string::npos) << m.out.str();
}

struct RecordingExtras : Extras {
  int binds = 0;
  bool text = false;
  PrintFunc print;
  void Bind(std::ostream&, std::ostream&, bool is_text, PrintFunc p) override {
    ++binds;
    text = is_text;
    print = std::move(p);
  }
  std::vector<cli::Command> ModelCommands() override {
    std::vector<cli::Command> v;
    v.emplace_back(cli::CommandSpec{.use = "lineage", .short_help = "Where a model came from"});
    return v;
  }
};

TEST(OptimizeTree, ExtrasAddModelCommandsAndBindOnceToThePrinter) {
  auto extras = std::make_shared<RecordingExtras>();
  Mounted m(extras);
  ASSERT_TRUE(m.Run({"optimize", "models", "--help"}).ok());
  EXPECT_NE(m.out.str().find("lineage"), std::string::npos) << m.out.str();
  EXPECT_EQ(extras->binds, 0) << "bound only when a command runs";
  setenv("VEXA_OPTIMIZE_URL", "http://127.0.0.1:1", 1);
  m.Run({"optimize", "status", "-o", "json"});
  m.Run({"optimize", "status", "-o", "json"});
  unsetenv("VEXA_OPTIMIZE_URL");
  EXPECT_EQ(extras->binds, 1);
  EXPECT_FALSE(extras->text);
  m.out.str("");
  json::Any v;
  ASSERT_TRUE(extras->print(v).ok());
  EXPECT_FALSE(m.out.str().empty());
}

TEST(OptimizeTree, ErrorsAreLeftToTheHostAndPrintedScrubbed) {
  Mounted m;
  auto r = m.Run({"optimize", "status", "--region", "eu"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(m.err.str().find("Error:"), std::string::npos) << "printed by the tree:\n" << m.err.str();
  Error raw = Error::Make("training service: \x1b]0;owned\x07run \x1b[2Jgone\r\x9b", nullptr);
  const std::string line = optimize::ErrorLine(raw);
  EXPECT_EQ(line.rfind("Error: training service: ", 0), 0u) << line;
  for (char c : {'\x1b', '\x07', '\r'}) EXPECT_EQ(line.find(c), std::string::npos) << line;
  EXPECT_NE(raw.message().find('\x1b'), std::string::npos) << "the value keeps the raw text";
}

TEST(OptimizeStatus, ProbesSixServicesInOrder) {
  testsupport::ScriptedServer portfolio;
  portfolio.fallback = {200, R"({"service":"portfolio"})"};
  testsupport::ScriptedServer registry;
  registry.fallback = {404, "no route"};
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
  setenv("PORTFOLIO_URL", portfolio.Url().c_str(), 1);
  setenv("REGISTRY_URL", registry.Url().c_str(), 1);
  setenv("TRAINER_URL", "localhost:9001", 1);
  setenv("VEXA_OPTIMIZE_URL", closed.c_str(), 1);
  Mounted m;
  auto r = m.Run({"optimize", "status", "-o", "json"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto rows = json::ParseAny(m.out.str());
  ASSERT_TRUE(rows.ok()) << m.out.str();
  ASSERT_EQ(rows.value().items.size(), 6u);
  std::vector<std::string> services, details;
  for (const auto& row : rows.value().items) {
    services.push_back(row.Find("service")->text);
    details.push_back(row.Find("detail")->text);
  }
  EXPECT_EQ(services, (std::vector<std::string>{"portfolio", "trainer", "gateway-router", "eval",
                                                "registry", "capture-refinery"}));
  EXPECT_EQ(details[0], "200 OK");
  EXPECT_TRUE(rows.value().items[0].Find("up")->boolean);
  EXPECT_EQ(rows.value().items[0].Find("url")->text, portfolio.Url());
  EXPECT_EQ(rows.value().items[0].Find("path")->text, "/v1/spend/info");
  EXPECT_EQ(portfolio.seen().back().target, "/v1/spend/info");
  EXPECT_EQ(details[1], "not a URL with a scheme and a host; use http://host:port or https://host");
  EXPECT_EQ(details[2], "no answer");
  EXPECT_EQ(details[4], "404 Not Found — not this service's route");

  // A later command of the same tree reuses the first build, its format included.
  m.out.str("");
  ASSERT_TRUE(m.Run({"optimize", "status"}).ok());
  EXPECT_TRUE(json::ParseAny(m.out.str()).ok()) << m.out.str();
  Mounted fresh;
  ASSERT_TRUE(fresh.Run({"optimize", "status"}).ok());
  const std::string text = fresh.out.str();
  EXPECT_NE(text.find("SERVICE"), std::string::npos) << text;
  EXPECT_NE(text.find("unreachable"), std::string::npos) << text;
  EXPECT_NE(text.find("unexpected"), std::string::npos) << text;
  for (const char* v : {"PORTFOLIO_URL", "REGISTRY_URL", "TRAINER_URL", "VEXA_OPTIMIZE_URL"}) {
    unsetenv(v);
  }
}

}  // namespace
}  // namespace vexa::optimize::command
