// Help and usage texts, compared whole: layout, order of sections, flag columns and padding.
// Expected texts mark every line end with '|' so that trailing blanks are visible.
#include <gtest/gtest.h>

#include "internal/cli/flags.h"
#include "internal/cli/tests/fixture.h"

namespace vexa::cli::testing {
namespace {

std::string HelpOf(const std::vector<std::string>& args) {
  std::vector<std::string> with_help = args;
  with_help.push_back("--help");
  return Visible(RunLine(with_help).out);
}

constexpr const char* kGlobalFlags =
    "Global Flags:|\n"
    "      --config string      location of config file (default \"~/.vexa/config.yaml\")|\n"
    "      --disable-prompt     Disable all interactive prompts.|\n"
    "                           This is equivalent to setting VEXA_DISABLE_PROMPTS to true.|\n"
    "  -o, --output string      set output format (default \"text\")|\n"
    "  -q, --quiet              set quiet output|\n"
    "      --timeout duration   client command timeout (default 10s)|\n"
    "      --verbose            set verbose output|\n";

TEST(Help, Root_ListsAvailableCommandsHelpTopicsAndAllOwnFlags) {
  EXPECT_EQ(HelpOf({}),
            "Welcome to the Vexa CLI.|\n"
            "|\n"
            "Usage:|\n"
            "  vexa [flags]|\n"
            "  vexa [command]|\n"
            "|\n"
            "Available Commands:|\n"
            "  completion  Generate shell completion scripts|\n"
            "  config      Manage configuration|\n"
            "  help        Help about any command|\n"
            "  logs        Show logs|\n"
            "  projects    Manage projects|\n"
            "  services    Manage services|\n"
            "|\n"
            "Flags:|\n"
            "      --config string      location of config file (default \"~/.vexa/config.yaml\")|\n"
            "      --disable-prompt     Disable all interactive prompts.|\n"
            "                           This is equivalent to setting VEXA_DISABLE_PROMPTS to true.|\n"
            "  -h, --help               help for vexa|\n"
            "  -o, --output string      set output format (default \"text\")|\n"
            "  -q, --quiet              set quiet output|\n"
            "      --timeout duration   client command timeout (default 10s)|\n"
            "      --verbose            set verbose output|\n"
            "  -v, --version            Print the vexa CLI version|\n"
            "|\n"
            "Additional help topics:|\n"
            "  vexa environment Environment variables|\n"
            "|\n"
            "Use \"vexa [command] --help\" for more information about a command.|\n");
}

TEST(Help, Group_ShowsAliasesExamplesAndInheritedFlagsApart) {
  EXPECT_EQ(HelpOf({"svc"}),
            std::string("Manage services|\n"
                        "|\n"
                        "Usage:|\n"
                        "  vexa services [command]|\n"
                        "|\n"
                        "Aliases:|\n"
                        "  services, service, svc|\n"
                        "|\n"
                        "Available Commands:|\n"
                        "  fail        Always fails|\n"
                        "  get         Show a service|\n"
                        "|\n"
                        "Flags:|\n"
                        "  -h, --help             help for services|\n"
                        "  -p, --project string   project to use|\n"
                        "|\n") +
                kGlobalFlags +
                "|\n"
                "Use \"vexa services [command] --help\" for more information about a command.|\n");
  std::string projects = HelpOf({"projects"});
  EXPECT_NE(projects.find("Examples:|\n  vexa projects list|\n  vexa projects get my-project|\n|\n"
                          "Available Commands:|\n"),
            std::string::npos)
      << projects;
}

TEST(Help, Leaf_FlagTypeWordsAndDefaults) {
  EXPECT_EQ(HelpOf({"projects", "new"}),
            std::string("Create a project|\n"
                        "|\n"
                        "Usage:|\n"
                        "  vexa projects new [flags]|\n"
                        "|\n"
                        "Flags:|\n"
                        "      --descriptor string       descriptor file|\n"
                        "  -h, --help                    help for new|\n"
                        "      --labels stringToString   labels as key=value|\n"
                        "      --name string             project name|\n"
                        "      --region string           region|\n"
                        "      --regions strings         regions, comma-separated (default [eu])|\n"
                        "      --tag stringArray         a tag, repeatable|\n"
                        "|\n") +
                kGlobalFlags);
}

TEST(Help, GroupKeepingItsOrder_ListsChildrenAsAdded_OthersByName) {
  auto run = [](Command&, const Args&) -> Result<void> { return Ok(); };
  for (bool keep : {true, false}) {
    Command root({.use = "vexa"});
    Command group({.use = "flow", .short_help = "A flow"});
    group.keep_children_order = keep;
    for (const char* name : {"plan", "build", "ship", "adopt"}) {
      group.AddCommand(Command({.use = name, .short_help = std::string("step ") + name, .run = run}));
    }
    Command& added = root.AddCommand(std::move(group));
    std::vector<std::string> names;
    for (Command* c : added.Commands()) names.push_back(c->Name());
    EXPECT_EQ(names, keep ? std::vector<std::string>({"plan", "build", "ship", "adopt"})
                          : std::vector<std::string>({"adopt", "build", "plan", "ship"}));
    std::string usage = Visible(added.UsageText());
    EXPECT_NE(usage.find(keep ? "  plan        step plan|\n  build       step build|\n"
                              : "  adopt       step adopt|\n  build       step build|\n"),
              std::string::npos)
        << usage;
  }
}

TEST(FlagUsagesText, SpecialForms) {
  FlagSet f;
  f.Int(nullptr, "limit", 10, "at most this many `rows`").Short('l');
  f.String(nullptr, "color", "auto", "when to colour").NoOptDefVal("always");
  f.Bool(nullptr, "yes", true, "assume yes").Short('y').ShorthandDeprecated("use --yes");
  f.Duration(nullptr, "wait", std::chrono::milliseconds(1500), "how long to wait");
  f.Duration(nullptr, "poll", std::chrono::nanoseconds(0), "poll interval");
  f.StringToString(nullptr, "env", {{"B", "2"}, {"A", "1,x"}}, "variables");
  f.StringArray(nullptr, "old", {}, "old flag").Deprecated("use --new");
  f.Int64(nullptr, "bytes", 0, "size");
  std::vector<Flag*> all;
  for (const auto& flag : f.flags()) all.push_back(flag.get());
  FlagView view;
  for (Flag* p : all) view.Add(p);
  EXPECT_EQ(Visible(FlagUsages(view.Sorted())),
            "      --bytes int                 size|\n"
            "      --color string[=\"always\"]   when to colour (default \"auto\")|\n"
            "      --env stringToString        variables (default [\"A=1,x\",B=2])|\n"
            "  -l, --limit rows                at most this many rows (default 10)|\n"
            "      --poll duration             poll interval|\n"
            "      --wait duration             how long to wait (default 1.5s)|\n"
            "      --yes                       assume yes (default true)|\n");
}

}  // namespace
}  // namespace vexa::cli::testing
