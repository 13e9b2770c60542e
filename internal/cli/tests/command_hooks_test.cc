// What a command carries besides its own flags: groups of flags that exclude each other, local
// flags that shadow inherited ones, its own help function and version, and the input stream
// and context it hands to its run step.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cli/command.h"

namespace vexa::cli {
namespace {

struct Ran {
  int code = 0;
  std::string out;
  std::string err;
  std::string error;
};

Ran Execute(Command& root, std::vector<std::string> args) {
  std::ostringstream out, err;
  root.SetOut(out);
  root.SetErr(err);
  root.SetArgs(std::move(args));
  Command::Outcome o = root.ExecuteC();
  return {o.result.ok() ? 0 : 1, out.str(), err.str(),
          o.result.ok() ? std::string() : o.result.error().message()};
}

// `vexa apply NAME` with --if-revision and --create-only exclusive, under a root whose
// persistent --timeout, --quiet/-q and --dry-run the command may shadow.
class FlagGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runs_ = 0;
    root_ = std::make_unique<Command>(CommandSpec{.use = "vexa", .silence_usage = true});
    FlagSet& g = root_->PersistentFlags();
    g.Duration(&shared_timeout_, "timeout", std::chrono::seconds(10), "client command timeout");
    g.Bool(&shared_quiet_, "quiet", false, "set quiet output").Short('q');
    g.Bool(nullptr, "dry-run", false, "change nothing");
    g.String(nullptr, "format", "", "output format");
    root_->MarkFlagsMutuallyExclusive({"dry-run", "format"});
    Command& apply = root_->AddCommand(Command({
        .use = "apply NAME",
        .run = [this](Command&, const Args&) -> Result<void> {
          ++runs_;
          return Ok();
        },
    }));
    apply.Flags().String(nullptr, "if-revision", "", "only write at this revision");
    apply.Flags().Bool(nullptr, "create-only", false, "only create");
    apply.Flags().Bool(nullptr, "force", false, "skip the question");
    apply.Flags().Duration(&wait_timeout_, "timeout", std::chrono::minutes(5), "how long to wait");
    apply.Flags().Bool(&own_quiet_, "quiet", false, "print only the outcome").Short('q');
    apply.MarkFlagsMutuallyExclusive({"if-revision", "create-only", "force"});
    apply.MarkFlagsMutuallyExclusive({"if-revision", "no-such-flag"});  // never applies
    apply_ = &apply;
  }

  std::unique_ptr<Command> root_;
  Command* apply_ = nullptr;
  int runs_ = 0;
  std::chrono::nanoseconds shared_timeout_{0}, wait_timeout_{0};
  bool shared_quiet_ = false, own_quiet_ = false;
};

TEST_F(FlagGroupsTest, MutuallyExclusive_RefusesTwoOrMoreBeforeTheRunStep) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string group =
      "if any flags in the group [if-revision create-only force] are set none of the others "
      "can be; ";
  for (const Case& c : std::vector<Case>{
           {{"apply", "x"}, ""},
           {{"apply", "x", "--if-revision", "7"}, ""},
           {{"apply", "x", "--create-only", "--create-only"}, ""},
           {{"apply", "x", "--if-revision", "", "--create-only"},
            group + "[create-only if-revision] were all set"},
           {{"apply", "x", "--force", "--if-revision=7", "--create-only=false"},
            group + "[create-only force if-revision] were all set"},
           // A group declared on an ancestor's persistent flags holds for its descendants.
           {{"apply", "x", "--format", "json", "--dry-run"},
            "if any flags in the group [dry-run format] are set none of the others can be; "
            "[dry-run format] were all set"},
       }) {
    SetUp();  // a fresh tree: flags remember what the last line set
    Ran r = Execute(*root_, c.args);
    EXPECT_EQ(r.error, c.error) << ::testing::PrintToString(c.args);
    EXPECT_EQ(runs_, c.error.empty() ? 1 : 0) << ::testing::PrintToString(c.args);
    if (!c.error.empty()) {
      EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    }
  }
}

TEST_F(FlagGroupsTest, LocalFlagShadowsTheInheritedOneOfTheSameName) {
  Ran r = Execute(*root_, {"apply", "x", "--timeout", "30s", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(wait_timeout_, std::chrono::seconds(30));
  EXPECT_EQ(shared_timeout_, std::chrono::seconds(10));
  EXPECT_TRUE(own_quiet_);
  EXPECT_FALSE(shared_quiet_);
  // Help lists each name once, under the command's own flags.
  std::string help = apply_->UsageText();
  EXPECT_NE(help.find("how long to wait (default 5m0s)"), std::string::npos) << help;
  EXPECT_EQ(help.find("client command timeout"), std::string::npos) << help;
  EXPECT_EQ(help.find("set quiet output"), std::string::npos) << help;
  // Elsewhere in the tree the shared flags still work.
  r = Execute(*root_, {"--timeout", "1s", "-q"});
  EXPECT_EQ(shared_timeout_, std::chrono::seconds(1));
  EXPECT_TRUE(shared_quiet_);
}

TEST(HelpFunc, InheritedByDescendants_CanRenderWithTheBuiltInHelp) {
  std::vector<std::string> asked;
  auto build = [&asked](Command& root) {
    root = Command({.use = "vexa", .short_help = "root help"});
    Command& group = root.AddCommand(Command({.use = "optimize", .short_help = "optimize help"}));
    group.AddCommand(Command({
        .use = "status",
        .short_help = "status help",
        .run = [](Command&, const Args&) -> Result<void> { return Ok(); },
    }));
    group.help_func = [&asked, &group](Command& cmd, const Args& args) {
      asked.push_back(cmd.CommandPath() + "|" + ::testing::PrintToString(args));
      cmd.OutOrStdout() << "[named]\n";
      // Rendered by whatever the parent would use, as a mounted group does.
      group.Parent()->HelpFunction()(cmd, args);
    };
  };
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  for (const Case& c : std::vector<Case>{
           {{"optimize", "status", "--help"},
            "[named]\nstatus help\n\nUsage:\n  vexa optimize status"},
           {{"help", "optimize", "status"}, "[named]\nstatus help\n"},
           {{"optimize"}, "[named]\noptimize help\n"},  // a group answers with its help
           {{"--help"}, "root help\n"},                  // the root keeps the built-in one
       }) {
    Command root;
    build(root);
    Ran r = Execute(root, c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"vexa optimize status|{ \"--help\" }",
                                             "vexa optimize status|{}", "vexa optimize|{}"}));
}

TEST(Version, AnyCommandWithAVersionAnswersVersionFlag) {
  int runs = 0;
  auto build = [&runs](Command& root) {
    auto run = [&runs](Command&, const Args&) -> Result<void> {
      ++runs;
      return Ok();
    };
    root = Command({.use = "vexa", .run = run});
    root.Flags().Bool(nullptr, "version", false, "Print the vexa CLI version").Short('v');
    Command& group = root.AddCommand(Command({
        .use = "optimize",
        .version = "1.4.0",
        .version_template = "{{.CommandPath}} version {{.Version}}\n",
    }));
    group.AddCommand(Command({.use = "plain", .run = run, .version = "2.0"}));
    Command& taken = root.AddCommand(Command({.use = "taken", .run = run, .version = "3.0"}));
    taken.Flags().Bool(nullptr, "verbose", false, "").Short('v');
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int runs;
  };
  for (const Case& c : std::vector<Case>{
           {{"optimize", "--version"}, "vexa optimize version 1.4.0\n", 0},
           {{"optimize", "-v"}, "vexa optimize version 1.4.0\n", 0},
           // The template is inherited; the version is the command's own.
           {{"optimize", "plain", "--version"}, "vexa optimize plain version 2.0\n", 0},
           {{"taken", "--version"}, "taken version 3.0\n", 0},
           {{"taken", "-v"}, "", 1},   // "-v" stays with the flag that had it
           {{"--version"}, "", 1},     // the root's own version flag is not the framework's
       }) {
    Command root;
    build(root);
    runs = 0;
    Ran r = Execute(root, c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(runs, c.runs) << ::testing::PrintToString(c.args);
  }
  Command root;
  build(root);
  Ran r = Execute(root, {"help", "optimize", "plain"});
  EXPECT_NE(r.out.find("  -v, --version   version for plain"), std::string::npos) << r.out;
  r = Execute(root, {"help", "taken"});
  EXPECT_NE(r.out.find("      --version   version for taken"), std::string::npos) << r.out;
}

TEST(Streams, InputAndContextComeFromTheNearestCommandThatSetsThem) {
  std::string read;
  bool ctx_done = false;
  Command root({.use = "vexa"});
  Command& leaf = root.AddCommand(Command({
      .use = "read",
      .run = [&](Command& cmd, const Args&) -> Result<void> {
        std::getline(cmd.InOrStdin(), read);
        ctx_done = cmd.Context().Done();
        return Ok();
      },
  }));
  EXPECT_EQ(&leaf.InOrStdin(), &std::cin);
  EXPECT_FALSE(leaf.Context().Done());  // background by default

  std::istringstream in("typed line\nmore\n");
  root.SetIn(in);
  auto [ctx, cancel] = WithCancel(Context::Background());
  root.SetContext(ctx);
  cancel();
  Ran r = Execute(root, {"read"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read, "typed line");
  EXPECT_TRUE(ctx_done);

  // A command's own setting wins over its ancestors'.
  std::istringstream own("own\n");
  leaf.SetIn(own);
  leaf.SetContext(Context::Background());
  Execute(root, {"read"});
  EXPECT_EQ(read, "own");
  EXPECT_FALSE(ctx_done);
}

}  // namespace
}  // namespace vexa::cli
