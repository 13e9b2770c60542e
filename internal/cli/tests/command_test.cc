// Execute on a small tree: which command runs, in which order the steps run, and the exact
// error texts of unknown commands, bad flags and argument checks.
#include <gtest/gtest.h>

#include "internal/cli/tests/fixture.h"

namespace vexa::cli::testing {
namespace {

using Steps = std::vector<std::string>;

struct ExecCase {
  std::string name;
  std::vector<std::string> args;
  int code;
  Steps steps;
  std::string error;  // exact message of the returned error ("" when none)
};

class ExecuteTest : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecuteTest, RunsStepsInOrderOrFailsWithExactText) {
  const ExecCase& c = GetParam();
  RunResult r = RunLine(c.args);
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_EQ(r.trace->steps, c.steps);
  EXPECT_EQ(r.error, c.error);
  if (!c.error.empty()) {
    // The root silences usage for the whole tree: only the error line is printed.
    bool unknown_root_command = c.error.rfind("unknown command", 0) == 0 && r.command == "vexa";
    EXPECT_EQ(r.err, "Error: " + c.error + "\n" +
                         (unknown_root_command ? "Run 'vexa --help' for usage.\n" : ""));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecuteTest,
    ::testing::ValuesIn(std::vector<ExecCase>{
        {"RootRunsWithPreRun", {}, 0, {"pre:vexa", "run:vexa"}, ""},
        {"LeafRunsAfterRootPersistentPreRun",
         {"projects", "list"}, 0, {"pre:vexa projects list", "run:vexa projects list"}, ""},
        {"NearestPersistentPreRunOnly",
         {"svc", "get", "web"}, 0,
         {"services-pre:vexa services get web", "run:vexa services get web"}, ""},
        {"GroupWithoutRunPrintsHelpWithoutPreRun", {"config"}, 0, {}, ""},
        {"PreRunThenRequiredFlagCheck",
         {"projects", "new"}, 1, {"pre:vexa projects new", "prerun:vexa projects new"},
         "required flag(s) \"name\", \"region\" not set"},
        {"RequiredFlagsGiven",
         {"projects", "new", "--name", "x", "--region=r"}, 0,
         {"pre:vexa projects new", "prerun:vexa projects new", "run:vexa projects new"}, ""},
        {"NoArgsNamesTheCommandPath",
         {"config", "get-project", "a"}, 1, {},
         "unknown command \"a\" for \"vexa config get-project\""},
        {"ExactArgs", {"config", "set", "a"}, 1, {}, "accepts 2 arg(s), received 1"},
        {"RangeArgs", {"logs"}, 1, {}, "accepts between 1 and 2 arg(s), received 0"},
        {"MaximumArgs", {"services", "get", "a", "b", "c"}, 1, {},
         "accepts at most 2 arg(s), received 3"},
        {"UnknownRootCommandSuggestsByDistance", {"prjects"}, 1, {},
         "unknown command \"prjects\" for \"vexa\"\n\nDid you mean this?\n\tprojects\n"},
        {"UnknownRootCommandSuggestsByPrefix", {"serv"}, 1, {},
         "unknown command \"serv\" for \"vexa\"\n\nDid you mean this?\n\tservices\n"},
        {"UnknownRootCommandWithoutSuggestion", {"zzzzzz"}, 1, {},
         "unknown command \"zzzzzz\" for \"vexa\""},
        {"UnknownFlag", {"projects", "list", "--unknown"}, 1, {}, "unknown flag: --unknown"},
        {"UnknownShorthand", {"projects", "list", "-x"}, 1, {},
         "unknown shorthand flag: 'x' in -x"},
        {"UnknownShorthandInCombinedSwitches", {"projects", "list", "-awx"}, 1, {},
         "unknown shorthand flag: 'x' in -x"},
        {"LongFlagNeedsArgument", {"projects", "list", "--output"}, 1, {},
         "flag needs an argument: --output"},
        {"ShorthandNeedsArgument", {"projects", "list", "-o"}, 1, {},
         "flag needs an argument: 'o' in -o"},
        {"InvalidDuration", {"projects", "list", "--timeout", "abc"}, 1, {},
         "invalid argument \"abc\" for \"--timeout\" flag: time: invalid duration \"abc\""},
        {"InvalidIntNamesShorthand", {"projects", "list", "--limit", "x"}, 1, {},
         "invalid argument \"x\" for \"-l, --limit\" flag: strconv.ParseInt: parsing \"x\": "
         "invalid syntax"},
        {"RootLocalFlagNotInherited", {"projects", "list", "--version"}, 1, {},
         "unknown flag: --version"},
        {"DoubleDashEndsFlags", {"logs", "--", "-f", "web"}, 0, {"pre:vexa logs -f web", "run:vexa logs -f web"}, ""},
        {"FlagsInterspersedWithArguments",
         {"logs", "web", "--output", "json", "inst"}, 0,
         {"pre:vexa logs web inst", "run:vexa logs web inst"}, ""},
        {"PersistentFlagBeforeSubcommand",
         {"svc", "--project", "p1", "get", "web"}, 0,
         {"services-pre:vexa services get web", "run:vexa services get web"}, ""},
        {"HelpFlagPrintsHelpOnly", {"projects", "list", "--help"}, 0, {}, ""},
        {"HelpShorthand", {"projects", "list", "-h"}, 0, {}, ""},
        {"RunStepError", {"services", "fail"}, 1, {"services-pre:vexa services fail"}, "boom"},
        {"HiddenCommandStillRuns", {"services", "internals"}, 0,
         {"services-pre:vexa services internals", "run:vexa services internals"}, ""},
    }),
    [](const ::testing::TestParamInfo<ExecCase>& info) { return info.param.name; });

struct FlagFormCase {
  std::string name;
  std::vector<std::string> args;
  std::string output;
  bool all;
  int limit;
  std::chrono::nanoseconds timeout;
};

class FlagFormTest : public ::testing::TestWithParam<FlagFormCase> {};

TEST_P(FlagFormTest, EveryFormSetsTheSameValues) {
  const FlagFormCase& c = GetParam();
  std::vector<std::string> args = {"projects", "list"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = RunLine(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.trace->output, c.output);
  EXPECT_EQ(r.trace->all, c.all);
  EXPECT_EQ(r.trace->limit, c.limit);
  EXPECT_EQ(r.trace->timeout, c.timeout);
}

using std::chrono::seconds;
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagFormTest,
    ::testing::ValuesIn(std::vector<FlagFormCase>{
        {"Defaults", {}, "text", false, 10, seconds(10)},
        {"ShorthandGlued", {"-ojson"}, "json", false, 10, seconds(10)},
        {"ShorthandSeparate", {"-o", "json"}, "json", false, 10, seconds(10)},
        {"ShorthandEquals", {"-o=json"}, "json", false, 10, seconds(10)},
        {"LongEquals", {"--output=json"}, "json", false, 10, seconds(10)},
        {"LongSeparate", {"--output", "json"}, "json", false, 10, seconds(10)},
        {"LastOccurrenceWins", {"-o", "json", "--output", "text"}, "text", false, 10, seconds(10)},
        {"CombinedSwitchesThenValue", {"-awl5"}, "text", true, 5, seconds(10)},
        {"SwitchExplicitFalse", {"--all=false"}, "text", false, 10, seconds(10)},
        {"SwitchExplicitTrueShort", {"-a=true"}, "text", true, 10, seconds(10)},
        {"HexInteger", {"--limit", "0x10"}, "text", false, 16, seconds(10)},
        {"DurationWithUnits", {"--timeout=1m30s"}, "text", false, 10, seconds(90)},
        {"EmptyValueAllowed", {"--output="}, "", false, 10, seconds(10)},
        {"ValueStartingWithDash", {"--output", "-x"}, "-x", false, 10, seconds(10)},
    }),
    [](const ::testing::TestParamInfo<FlagFormCase>& info) { return info.param.name; });

TEST(Execute, DeprecatedCommandAndFlag_PrintNoticeAndStillRun) {
  RunResult cmd = RunLine({"services", "list-stores"});
  EXPECT_EQ(cmd.code, 0);
  EXPECT_EQ(cmd.err, "Command \"list-stores\" is deprecated, use 'stores list' instead.\n");
  EXPECT_EQ(cmd.trace->steps.back(), "run:vexa services list-stores");

  RunResult flag = RunLine({"completion", "--shell", "bash"});
  EXPECT_EQ(flag.code, 0);
  EXPECT_EQ(flag.err,
            "Flag --shell has been deprecated, for more information, please visit the change "
            "notification page in the documentation.\n");
}

TEST(Execute, CalledAs_IsTheWordTyped) {
  EXPECT_EQ(RunLine({"projects", "ls"}).trace->called_as, "ls");
  EXPECT_EQ(RunLine({"project", "list"}).trace->called_as, "list");
  EXPECT_EQ(RunLine({"svc", "get"}).trace->called_as, "get");
}

TEST(Execute, HelpOutputs_GoToOutAndNeverRunSteps) {
  RunResult group = RunLine({"config"});
  EXPECT_EQ(group.err, "");
  EXPECT_NE(group.out.find("Usage:\n  vexa config [command]\n"), std::string::npos) << group.out;

  RunResult via_help_cmd = RunLine({"help", "projects", "list"});
  RunResult via_flag = RunLine({"projects", "list", "--help"});
  EXPECT_EQ(via_help_cmd.out, via_flag.out);
  // The help command is an ordinary command: the root's pre-run runs before it.
  EXPECT_EQ(via_help_cmd.trace->steps, (Steps{"pre:vexa help projects list"}));
  EXPECT_TRUE(via_flag.trace->steps.empty());

  RunResult unknown = RunLine({"help", "nothing"});
  EXPECT_EQ(unknown.code, 0);
  EXPECT_EQ(unknown.err.rfind("Unknown help topic [`nothing`]\nUsage:\n", 0), 0u) << unknown.err;
}

TEST(Execute, VersionFlagOnRootOnly) {
  RunResult r = RunLine({"--version"});
  EXPECT_EQ(r.out, "3.0.87\n");
  EXPECT_EQ(r.trace->steps, (Steps{"pre:vexa", "run:vexa"}));
}

TEST(Execute, SilenceErrors_LeavesPrintingToCaller) {
  auto trace = std::make_shared<Trace>();
  Command root = BuildTree(trace);
  root.silence_errors = true;
  std::ostringstream out, err;
  root.SetOut(out);
  root.SetErr(err);
  root.SetArgs({"services", "fail"});
  Command::Outcome o = root.ExecuteC();
  ASSERT_FALSE(o.result.ok());
  EXPECT_EQ(o.result.error().message(), "boom");
  EXPECT_EQ(o.command->CommandPath(), "vexa services fail");
  EXPECT_EQ(err.str(), "");
}

TEST(Execute, UsageAfterErrorUnlessSilenced) {
  Command root({.use = "tool", .run = [](Command&, const Args&) -> Result<void> {
                  return Error("bad");
                }});
  root.Flags().Bool(nullptr, "dry-run", false, "only print");
  std::ostringstream out, err;
  root.SetOut(out);
  root.SetErr(err);
  root.SetArgs({});
  EXPECT_EQ(root.Execute(), 1);
  EXPECT_EQ(err.str(),
            "Error: bad\n"
            "Usage:\n  tool [flags]\n\nFlags:\n      --dry-run   only print\n  -h, --help      help for tool\n\n");
}

TEST(Execute, CustomAndCombinedArgumentChecks) {
  Command root({.use = "tool"});
  auto ok = [](Command&, const Args&) -> Result<void> { return Ok(); };
  root.AddCommand(Command({.use = "even",
                           .args = [](Command&, const Args& args) -> Result<void> {
                             if (args.size() % 2 != 0) return Error("pairs of NAME VALUE expected");
                             return Ok();
                           },
                           .run = ok}));
  root.AddCommand(Command({.use = "pick",
                           .args = MatchAll({MinimumNArgs(1), OnlyValidArgs()}),
                           .run = ok,
                           .valid_args = {"red\tthe warm one", "blue"}}));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"even", "a", "1"}, ""},
           {{"even", "a"}, "pairs of NAME VALUE expected"},
           {{"pick"}, "requires at least 1 arg(s), only received 0"},
           {{"pick", "red", "blue"}, ""},
           {{"pick", "green"}, "invalid argument \"green\" for \"tool pick\""},
       }) {
    std::ostringstream sink;
    root.SetOut(sink);
    root.SetErr(sink);
    root.SetArgs(c.args);
    Command::Outcome o = root.ExecuteC();
    EXPECT_EQ(o.result.ok() ? std::string() : o.result.error().message(), c.error);
  }
}

struct CreateOptions {
  std::string name;
  int replicas = 0;
  void AddFlags(FlagSet& f) {
    f.String(&name, "name", "", "service name");
    f.Int(&replicas, "replicas", 1, "how many copies");
  }
  Result<void> Validate(const Args&) const {
    if (replicas < 1) return Error("--replicas must be at least 1");
    return Ok();
  }
};

TEST(WithOptions, FlagsFillTheRecordAndValidateRunsBeforeTheStep) {
  std::string seen;
  Command root({.use = "tool"});
  root.AddCommand(WithOptions<CreateOptions>(
      {.use = "create", .args = NoArgs()},
      [&seen](CreateOptions& o, Command&, const Args&) -> Result<void> {
        seen = o.name + "/" + std::to_string(o.replicas);
        return Ok();
      }));
  std::ostringstream sink;
  root.SetOut(sink);
  root.SetErr(sink);
  root.SetArgs({"create", "--name", "web", "--replicas", "3"});
  ASSERT_EQ(root.Execute(), 0) << sink.str();
  EXPECT_EQ(seen, "web/3");

  seen.clear();
  root.SetArgs({"create", "--replicas", "0"});
  Command::Outcome o = root.ExecuteC();
  ASSERT_FALSE(o.result.ok());
  EXPECT_EQ(o.result.error().message(), "--replicas must be at least 1");
  EXPECT_EQ(seen, "");
}

TEST(Tree, MovedCommandsKeepTheirChildrenAttached) {
  Command group({.use = "group"});
  Command& leaf = group.AddCommand(Command({.use = "leaf"}));
  leaf.AddCommand(Command({.use = "deep", .run = [](Command&, const Args&) -> Result<void> {
                             return Ok();
                           }}));
  Command root({.use = "prog"});
  Command& moved = root.AddCommand(std::move(group));
  Command* deep = moved.Commands()[0]->Commands()[0];
  EXPECT_EQ(deep->CommandPath(), "prog group leaf deep");
  EXPECT_EQ(&deep->Root(), &root);
  Command removed = root.RemoveCommand(&moved);
  EXPECT_EQ(removed.Commands()[0]->Commands()[0]->CommandPath(), "group leaf deep");
  EXPECT_FALSE(root.HasSubCommands());
}

TEST(Tree, PersistentFlagsReadByNameFromAnyDescendant) {
  auto trace = std::make_shared<Trace>();
  Command root = BuildTree(trace);
  root.SetArgs({"svc", "get", "-p", "proj", "--config", "/tmp/c.yaml"});
  std::ostringstream sink;
  root.SetOut(sink);
  root.SetErr(sink);
  Command::Outcome o = root.ExecuteC();
  ASSERT_TRUE(o.result.ok());
  EXPECT_EQ(o.command->GetString("project"), "proj");
  EXPECT_EQ(o.command->GetString("config"), "/tmp/c.yaml");
  EXPECT_TRUE(o.command->FlagChanged("config"));
  EXPECT_FALSE(o.command->FlagChanged("output"));
  EXPECT_EQ(o.command->GetString("output"), "text");
  EXPECT_EQ(o.command->LookupFlag("version"), nullptr);
}

}  // namespace
}  // namespace vexa::cli::testing
