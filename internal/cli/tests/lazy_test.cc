// Children added lazily: a run builds only the path its line names, while help, completion,
// suggestions and the reference pages see exactly what an eagerly built tree shows.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "internal/cli/command.h"
#include "internal/cli/markdown.h"

namespace vexa::cli::testing {
namespace {

struct Built {
  std::multiset<std::string> groups;
};

Command Group(const std::string& use, std::vector<std::string> aliases, Built* built) {
  if (built != nullptr) built->groups.insert(use);
  Command group({.use = use, .aliases = std::move(aliases), .short_help = "Manage " + use});
  group.AddCommand(Command({.use = "list",
                            .short_help = "List " + use,
                            .args = NoArgs(),
                            .run = [](Command& c, const Args&) -> Result<void> {
                              c.OutOrStdout() << "listed " << c.Parent()->CalledAs() << "\n";
                              return Ok();
                            }}));
  group.AddCommand(Command({.use = "get NAME", .short_help = "Show one of " + use, .args = ExactArgs(1),
                            .run = [](Command&, const Args&) -> Result<void> { return Ok(); }}));
  return group;
}

// The same tree, its groups added eagerly or lazily; `built` counts the groups built.
Command Tree(bool lazy, Built* built) {
  Command root({.use = "vexa",
                .short_help = "Vexa control",
                .run = [](Command& c, const Args&) -> Result<void> {
                  c.OutOrStdout() << "root ran\n";
                  return Ok();
                },
                .silence_usage = true});
  root.PersistentFlags().String(nullptr, "output", "text", "set output format").Short('o');
  struct Spec {
    std::string use;
    std::vector<std::string> aliases;
  };
  for (const Spec& s : {Spec{"projects", {"project"}}, Spec{"config", {}}, Spec{"services", {"svc"}}}) {
    if (lazy) {
      root.AddLazyCommand(s.use, s.aliases, [s, built] { return Group(s.use, s.aliases, built); });
    } else {
      root.AddCommand(Group(s.use, s.aliases, nullptr));
    }
  }
  return root;
}

struct Outcome {
  std::string out, err, command;
  bool ok = false;
};

Outcome RunOn(Command& root, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  root.SetOut(out);
  root.SetErr(err);
  root.SetArgs(args);
  Command::Outcome o = root.ExecuteC();
  return {out.str(), err.str(), o.command->CommandPath(), o.result.ok()};
}

struct LazyCase {
  std::string name;
  std::vector<std::string> args;
  std::multiset<std::string> built;
};

class LazyChildrenTest : public ::testing::TestWithParam<LazyCase> {};

TEST_P(LazyChildrenTest, BuildsOnlyWhatTheLineNeedsAndAnswersAsTheEagerTree) {
  const LazyCase& c = GetParam();
  Built built;
  Command lazy = Tree(true, &built);
  Command eager = Tree(false, nullptr);
  Outcome got = RunOn(lazy, c.args);
  Outcome want = RunOn(eager, c.args);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
  EXPECT_EQ(got.command, want.command);
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(built.groups, c.built);
}

const std::multiset<std::string> kAll = {"config", "projects", "services"};

INSTANTIATE_TEST_SUITE_P(
    Cases, LazyChildrenTest,
    ::testing::ValuesIn(std::vector<LazyCase>{
        {"RootAloneBuildsNothing", {}, {}},
        {"FlagsAloneBuildNothing", {"-o", "json"}, {}},
        {"NamedGroupOnly", {"projects", "list"}, {"projects"}},
        {"AliasBuildsItsGroupAndIsCalledAs", {"project", "list"}, {"projects"}},
        {"FlagValueIsNotAGroupName", {"-o", "config", "svc", "list"}, {"services"}},
        {"GroupHelp", {"config", "--help"}, {"config"}},
        {"RootHelpListsEveryGroup", {"--help"}, kAll},
        {"HelpCommandBuildsOnlyItsTopic", {"help", "config", "list"}, {"config"}},
        {"UnknownGroupSuggestsFromAll", {"prjects"}, kAll},
        {"CompletionOfGroups", {"__complete", "s"}, kAll},
        {"CompletionInsideOneGroup", {"__complete", "config", ""}, {"config"}},
    }),
    [](const auto& info) { return info.param.name; });

TEST(LazyChildrenTest, EachGroupIsBuiltOnceAndKeepsItsPlace) {
  Built built;
  Command root = Tree(true, &built);
  std::vector<std::string> before;
  for (Command* c : root.InsertionOrder()) before.push_back(c->Name());
  EXPECT_EQ(before, (std::vector<std::string>{"projects", "config", "services"}));
  Command* projects = root.InsertionOrder()[0];
  // Asking again builds nothing more, and the children sit where the placeholders were.
  EXPECT_EQ(root.InsertionOrder()[0], projects);
  EXPECT_EQ(projects->Parent(), &root);
  EXPECT_EQ(projects->CommandPath(), "vexa projects");
  EXPECT_EQ(projects->Commands().size(), 2u);
  EXPECT_EQ(built.groups, kAll);
}

TEST(LazyChildrenTest, ReferencePagesMatchTheEagerTree) {
  Command lazy = Tree(true, nullptr);
  Command eager = Tree(false, nullptr);
  auto pages = [](Command& root) {
    auto link = [](const std::string& page) { return page; };
    std::string out = GenMarkdown(root, link);
    for (Command* group : root.Commands()) {
      out += GenMarkdown(*group, link);
      for (Command* c : group->Commands()) out += GenMarkdown(*c, link);
    }
    return out;
  };
  EXPECT_EQ(pages(lazy), pages(eager));
}

}  // namespace
}  // namespace vexa::cli::testing
