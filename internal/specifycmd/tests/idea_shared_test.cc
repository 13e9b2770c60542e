// What the idea commands share, over a throwaway git project with ideas the record's own
// writers make: who acts, which idea claims a name, the JSON they print and the builder of the
// commands that take an idea id.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "internal/command/env.h"
#include "internal/config/config.h"
#include "internal/record/ideas.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/visits.h"
#include "internal/specifycmd/idea_shared.h"

namespace vexa::specifycmd {
namespace {

using record::store::testing_support::At;
using record::store::testing_support::ScratchProject;
using record::store::testing_support::Sh;

class IdeaSharedTest : public ScratchProject {
 protected:
  std::string Make(const std::string& title, const std::string& spec, const std::string& topic) {
    record::NewIdea n;
    n.words = "words";
    n.title = title;
    n.spec = spec;
    n.topic = topic;
    auto idea = record::Create(root_, {"ana", "vexa-login", ""}, n, At("2026-03-01T10:00:00Z"));
    EXPECT_TRUE(idea.ok()) << idea.error().message();
    return idea.ok() ? idea->id : "";
  }
};

TEST_F(IdeaSharedTest, IdeaWho_LoginThenGitEmailThenNobody) {
  command::Env env;
  auto nobody = ideaWho(env, root_);
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error().message(),
            "no CLI login and no git user.email: run 'vexa auth login' or set git's user.email");

  Sh(root_, "git config user.email dev@example.com");
  auto git = ideaWho(env, root_);
  ASSERT_TRUE(git.ok()) << git.error().message();
  EXPECT_EQ(git->login, "dev@example.com");
  EXPECT_EQ(git->source, "git");

  auto conf = config::Config::New(home_ + "/config.yaml", home_ + "/cache.yaml", "");
  ASSERT_TRUE(conf.ok()) << conf.error().message();
  ASSERT_TRUE((*conf)->SetConfig("user-name", "ana").ok());
  env.conf = *conf;
  auto login = ideaWho(env, root_);
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(login->login, "ana");
  EXPECT_EQ(login->source, "vexa-login");
  EXPECT_EQ(login->email, "dev@example.com");
}

TEST_F(IdeaSharedTest, ClaimedBy_IdFirstThenSpecBeforeTopicInListingOrder) {
  std::string a = Make("Alpha", "", "refunds");
  std::string b = Make("Beta", "002-notices", "");
  std::string c = Make("Gamma", "refunds", "");
  struct Case {
    std::string name, want;
  } cases[] = {{"beta", b}, {"002-notices", b}, {"refunds", a}, {"gamma", c}, {"nobody", ""}, {"", ""}};
  for (const Case& k : cases) {
    auto got = claimedBy(root_, k.name);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, k.want) << k.name;
  }
}

TEST(IdeaShared, PrintIdeaJSON_IndentsKeepsOrderAndEscapesHTML) {
  std::ostringstream out;
  ASSERT_TRUE(printIdeaJSON(out, R"({"z":1,"a":"<b>&","list":[],"o":{"k":null}})").ok());
  EXPECT_EQ(out.str(),
            "{\n  \"z\": 1,\n  \"a\": \"\\u003cb\\u003e\\u0026\",\n  \"list\": [],\n  \"o\": {\n    \"k\": null\n  "
            "}\n}\n");
  EXPECT_FALSE(printIdeaJSON(out, "{").ok());
}

TEST_F(IdeaSharedTest, IdeaCommand_PassesRootIdAndRest_AndShowsTheRemedy) {
  std::filesystem::create_directories(root_ + "/sub");
  struct Seen {
    std::string root, id;
    std::vector<std::string> rest;
  };
  auto seen = std::make_shared<Seen>();
  auto build = [&](Result<void> answer) {
    return ideaCommand("limit IDEA USD", "Set the limit.", 2,
                       [seen, answer](cli::Command&, const std::string& root, const std::string& id,
                                      const std::vector<std::string>& rest) -> Result<void> {
                         *seen = {root, id, rest};
                         return answer;
                       });
  };
  auto run = [](cli::Command cmd, std::vector<std::string> args) {
    std::ostringstream out, err;
    cmd.SetOut(out);
    cmd.SetErr(err);
    cmd.SetArgs(std::move(args));
    return cmd.ExecuteC().result;
  };
  Result<void> ok = run(build(Ok()), {"my-idea", "12", "--dir", root_ + "/sub"});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(seen->root, root_);
  EXPECT_EQ(seen->id, "my-idea");
  EXPECT_EQ(seen->rest, std::vector<std::string>{"12"});

  Result<void> refused =
      run(build(record::store::Refuse(409, "x", "idea my-idea is paused", "vexa specify idea resume my-idea")),
          {"my-idea", "12", "--dir", root_});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "idea my-idea is paused; vexa specify idea resume my-idea");

  *seen = {};
  Result<void> outside = run(build(Ok()), {"my-idea", "12", "--dir", home_});
  ASSERT_FALSE(outside.ok());
  EXPECT_TRUE(outside.error().message().ends_with(
      ": run the command in the project, the folder holding .vexa/ or a git repository, or pass --dir"))
      << outside.error().message();
  EXPECT_EQ(seen->id, "");
  EXPECT_FALSE(run(build(Ok()), {"my-idea"}).ok());
  EXPECT_EQ(seen->id, "");
}

TEST(IdeaShared, ViewsAndRunHead) {
  struct Case {
    const char* view;
    const char* state;
    bool in;
  } cases[] = {{"in-motion", "needs", true},     {"in-motion", "with", true},     {"in-motion", "shipped", false},
               {"in-motion", "dropped", false},  {"needs", "needs", true},        {"needs", "with", false},
               {"running", "running", true},     {"with", "with", true},          {"shipped", "shipped", true},
               {"shipped", "dropped", false}};
  for (const Case& c : cases) {
    const IdeaView* v = findView(c.view);
    ASSERT_NE(v, nullptr) << c.view;
    EXPECT_EQ(v->has(c.state), c.in) << c.view << " " << c.state;
  }
  EXPECT_EQ(findView("mine"), nullptr);
  EXPECT_EQ(findView(""), nullptr);

  record::Run run;
  EXPECT_EQ(runHead(run), "-");
  run.commitStart = "abc1234";
  EXPECT_EQ(runHead(run), "abc1234");
  run.gitUnavailable = "git is not installed";
  EXPECT_EQ(runHead(run), "git is not installed");
}

}  // namespace
}  // namespace vexa::specifycmd
