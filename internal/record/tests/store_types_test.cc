// The store's records in their JSON forms, and the files a caller names for the record to keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/timefmt.h"
#include "internal/record/store/files.h"
#include "internal/record/store/refusal.h"
#include "internal/record/store/types.h"
#include "internal/record/tests/store_fixture.h"

namespace vexa::record::store {
namespace {

namespace fs = std::filesystem;
using testing_support::At;
using testing_support::ScratchProject;

TEST(IdeaJSON, WritesMembersInOrderAndLeavesOutWhatIsNotThere) {
  Idea idea;
  idea.writtenBy = "3.0.87";
  idea.id = "refunds";
  idea.title = "Refunds";
  idea.words = "let <support> refund";
  idea.createdAt = At("2026-12-17T06:00:00Z");
  idea.owner = {"ann", "vexa-login", "ann@example.com"};
  idea.project = {"new", "shop", ""};
  idea.advance = "step";
  idea.decisions = "person";
  idea.limitUsd = 12.5;
  idea.paused = Paused{At("2026-12-17T07:00:00Z"), {"ann", "git", ""}, "limit", ""};
  idea.runLimitMinutes = 90;
  idea.experienceJSON = R"({"kind":"screens","screens":["a"]})";
  idea.source = IdeaSource{"finding", "pci", "fd-0123456789abcdef"};
  auto text = encodeIdea(idea);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text,
            R"({"schema":"vexa.idea/v1","writtenBy":"3.0.87","id":"refunds","title":"Refunds",)"
            R"("words":"let \u003csupport\u003e refund","createdAt":"2026-12-17T06:00:00Z",)"
            R"("owner":{"login":"ann","source":"vexa-login"},"project":{"kind":"new","name":"shop"},)"
            R"("limitUsd":12.5,"advance":"step","paused":{"at":"2026-12-17T07:00:00Z",)"
            R"("by":{"login":"ann","source":"git"},"reason":"limit"},"decisions":"person",)"
            R"("runLimitMinutes":90,"experience":{"kind":"screens","screens":["a"]},)"
            R"("source":{"kind":"finding","program":"pci","finding":"fd-0123456789abcdef"}})");
  auto back = decodeIdea(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*encodeIdea(*back), *text);
  EXPECT_EQ(back->owner.email, "");  // never written

  // Any project but a new one is read as the project the idea sits in.
  auto extends = decodeIdea(R"({"schema":"vexa.idea/v1","id":"x","project":{"kind":"other","name":"n"}})");
  ASSERT_TRUE(extends.ok());
  EXPECT_EQ(extends->project, (Project{"extends", "", ""}));
  auto other = decodeIdea(R"({"schema":"vexa.idea/v2","id":"x"})");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(),
            "idea.json has the schema \"vexa.idea/v2\", which this vexa CLI does not read; update "
            "the vexa CLI");
}

TEST(IdeaOwner, AtATimeFollowsTheOwnerChanges) {
  Idea idea;
  idea.owner = {"ann", "vexa-login", "ann@example.com"};
  idea.events = {
      {.at = At("2026-12-17T07:00:00Z"), .kind = "owner-changed", .what = "git", .to = "bob@example.com"},
      {.at = At("2026-12-17T06:30:00Z"), .kind = "retitled", .what = "New title"},
      {.at = At("2026-12-17T08:00:00Z"), .kind = "owner-changed", .what = "vexa-login", .to = "cy"},
  };
  EXPECT_EQ(idea.ownerAt(At("2026-12-17T06:59:59Z")), idea.owner);
  EXPECT_EQ(idea.ownerAt(At("2026-12-17T07:00:00Z")), (Person{"bob@example.com", "git", ""}));
  EXPECT_EQ(idea.ownerAt(At("2026-12-18T00:00:00Z")), (Person{"cy", "vexa-login", ""}));
}

TEST(IdeaSource, CheckWantsAFindingOfAProgram) {
  struct Case {
    IdeaSource s;
    std::string err;
  } cases[] = {
      {{"finding", "pci-dss", "fd-0123456789abcdef"}, ""},
      {{"finding", std::string(64, 'a'), "fd-0123456789abcdef"}, ""},
      {{"report", "pci", "fd-0123456789abcdef"}, "an idea's source is a finding, not \"report\""},
      {{"finding", "-pci", "fd-0123456789abcdef"}, "\"-pci\" is not a program id"},
      {{"finding", "PCI", "fd-0123456789abcdef"}, "\"PCI\" is not a program id"},
      {{"finding", std::string(65, 'a'), "fd-0123456789abcdef"},
       "\"" + std::string(65, 'a') + "\" is not a program id"},
      {{"finding", "pci", "fd-0123456789ABCDEF"}, "\"fd-0123456789ABCDEF\" is not a finding id"},
      {{"finding", "pci", "fd-0123"}, "\"fd-0123\" is not a finding id"},
  };
  for (const auto& c : cases) {
    auto r = c.s.check();
    EXPECT_EQ(r.ok() ? "" : r.error().message(), c.err);
  }
}

TEST(UsageJSON, CostOfNoneIsNull) {
  Usage u;
  u.models = {{"m1", 2, 10, 20, 3, 4}};
  u.requests = 2;
  u.toolCalls = 1;
  u.source = "gateway-unknown";
  EXPECT_EQ(*encodeUsage(u),
            R"({"models":[{"model":"m1","requests":2,"inputTokens":10,"outputTokens":20,)"
            R"("cacheReadTokens":3,"cacheWriteTokens":4}],"requests":2,"toolCalls":1,"costUsd":null,)"
            R"("source":"gateway-unknown","notShared":false,"priorCostUsd":null})");
  u.costUsd = 0.25;
  u.unpricedModels = {"m2"};
  u.final = true;
  u.reason = "closed";
  auto back = decodeUsage(*encodeUsage(u));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, u);
}

TEST(AttributionAndTurns, RoundTrip) {
  RunAttribution a;
  a.agents = {{"coder", std::nullopt, 3}, {"tester", Usage{.requests = 1, .costUsd = 0.5}, 1}};
  a.tasks = {{"T1", "coder", At("2026-12-17T06:00:00Z"), At("2026-12-17T06:05:00Z"), std::nullopt}};
  a.raised = {{"Q-1", 4}};
  auto text = encodeAttribution(a);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(R"("usage":null)"), std::string::npos);
  EXPECT_NE(text->find(R"("reason":null)"), std::string::npos);
  EXPECT_EQ(*decodeAttribution(*text), a);

  Turn t{.kind = "tool", .at = At("2026-12-17T06:00:01Z"), .tool = ToolTurn{"Read", "a.txt", "", "ok"}};
  EXPECT_EQ(*encodeTurn(t),
            R"({"kind":"tool","at":"2026-12-17T06:00:01Z","tool":{"name":"Read","arg":"a.txt","result":"ok"}})");
  EXPECT_EQ(*decodeTurn(*encodeTurn(t)), t);

  RunMeta m{"r-1", "refunds", 2, "build", "/vexa:build", "laptop", At("2026-12-17T06:00:00Z")};
  EXPECT_EQ(*decodeRunMeta(*encodeRunMeta(m)), m);
}

class ProjectFileTest : public ScratchProject {};

TEST_F(ProjectFileTest, OnlyAPlainFileInsideTheProjectIsRead) {
  fs::create_directories(root_ + "/out");
  std::ofstream(root_ + "/out/manifest.json") << "{}";
  std::ofstream(scratch_ + "/secret") << "secret";
  fs::create_symlink(scratch_ + "/secret", root_ + "/out/link.json");
  fs::create_symlink(scratch_, root_ + "/up");
  EXPECT_EQ(*readProjectFile(root_, "out/manifest.json"), "{}");
  EXPECT_EQ(*readProjectFile(root_, root_ + "/out/manifest.json"), "{}");
  struct Case {
    std::string path;
    std::string err;
  } cases[] = {
      {"../secret", "../secret is not a file inside the project"},
      {scratch_ + "/secret", scratch_ + "/secret is not a file inside the project"},
      {".", ". is not a file inside the project"},
      {"out/link.json",
       "out/link.json is a link or not a plain file, which the console does not follow"},
      {"up/secret", "up is a link or not a plain file, which the console does not follow"},
      {"out", "out is a link or not a plain file, which the console does not follow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = readProjectFile(root_, c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.err);
  }
}

TEST_F(ProjectFileTest, RemoveTreeRemovesLinksNotWhatTheyName) {
  std::string run = scratch_ + "/runs/r-1";
  fs::create_directories(run + "/sub");
  std::ofstream(run + "/sub/entry.json") << "{}";
  std::ofstream(scratch_ + "/keep") << "keep";
  fs::create_symlink(scratch_ + "/keep", run + "/link");
  fs::create_symlink(root_, run + "/sub/project");
  ASSERT_TRUE(removeTree(run).ok());
  EXPECT_FALSE(fs::exists(run));
  EXPECT_TRUE(fs::exists(scratch_ + "/keep"));
  EXPECT_TRUE(fs::exists(root_ + "/a.txt"));
  EXPECT_TRUE(removeTree(run).ok());  // nothing there is fine
}

}  // namespace
}  // namespace vexa::record::store
