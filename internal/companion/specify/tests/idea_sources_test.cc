// The idea sources over throwaway projects: clarifications answered or not by where their
// answer line stands, plan decisions and hand-overs with their answers, sign-offs awaited with
// their detail, component mentions, discovery methods, topic names and days.
#include "internal/companion/specify/idea_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/timefmt.h"
#include "internal/companion/specify/tests/record_api_fixture.h"
#include "internal/record/derived.h"

namespace vexa::companion::specify {
namespace idea_sources_test {

namespace fs = std::filesystem;
using record::store::testing_support::At;

class IdeaSourcesOf : public RecordAPI {
 protected:
  record::Sources Gather() {
    auto src = IdeaSources(root_);
    EXPECT_TRUE(src.ok()) << src.error().message();
    return src.ok() ? std::move(*src) : record::Sources{};
  }
  static std::vector<std::string> Refs(const record::Facts& f) {
    std::vector<std::string> out;
    for (const auto& w : f.Waits) out.push_back(w.ref);
    return out;
  }
};

TEST_F(IdeaSourcesOf, AnEmptyProjectHasNothing) {
  record::Sources src = Gather();
  EXPECT_TRUE(src.Topics.empty());
  EXPECT_TRUE(src.Specs.empty());
  EXPECT_TRUE(src.facts.empty());
  EXPECT_TRUE(src.Components.empty());
}

TEST_F(IdeaSourcesOf, ClarificationsCountOnlyWhenAnsweredUnderTheirSection) {
  const std::string markers =
      "# Feature Specification: Checkout\n\n"
      "Pay how? [NEEDS CLARIFICATION: which cards?] and [NEEDS CLARIFICATION:  refunds? ]\n\n";
  struct Case {
    std::string name, tail;
    std::vector<std::string> refs;
  };
  const std::vector<Case> cases = {
      {"level two", "## Clarifications\n\n- Q: which cards? \u2192 A: all\n", {"Q-2"}},
      {"level three", "### Clarifications\n\n- Q: which cards? \u2192 A: all\n", {"Q-1", "Q-2"}},
      {"after a level one", "## Clarifications\n# Next\n- Q: which cards? \u2192 A: all\n",
       {"Q-1", "Q-2"}},
      {"none", "", {"Q-1", "Q-2"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_ + "/specs");
    Put("specs/checkout/spec.md", markers + c.tail);
    record::Sources src = Gather();
    ASSERT_EQ(src.Specs.size(), 1u);
    EXPECT_EQ(src.Specs[0].Title, "Checkout");
    const record::Facts& f = src.facts["checkout"];
    EXPECT_EQ(Refs(f), c.refs) << c.name;
    const record::Wait& last = f.Waits.back();
    EXPECT_EQ(last.title, "refunds?");
    EXPECT_EQ(last.kind, "question");
    EXPECT_EQ(last.station, "clarify");
    EXPECT_EQ(*last.answers, (std::vector<std::string>{"answer", "decision"}));
  }
}

TEST_F(IdeaSourcesOf, PlanDecisionsAndTasksHandedOver) {
  Put("specs/orders/spec.md", "# Orders\n");
  Put("specs/orders/plan.md",
      "# Plan\n\n## Decisions log\n| ID | Decision | Recommendation | Owner | Status |\n"
      "|---|---|---|---|---|\n"
      "| D-1 | Which storage? | Entity | architect | Decided 2024-05-02 |\n"
      "| D-2 | Which queue? | | ops | open |\n"
      "| D-3 | Which cache? | Redis | | open |\n"
      "| D-4 | Which font? | | | Dropped |\n");
  Put("specs/orders/tasks.md",
      "# Tasks\n\n## Phase 1: Setup\n"
      "- [x] T1 [owner: ann] Make the folder\n"
      "- [ ] T2 [owner: bob] Add the entity\n"
      "- [ ] T3 Add the view\n");
  record::Sources src = Gather();
  const record::Facts& f = src.facts["orders"];
  ASSERT_EQ(Refs(f), (std::vector<std::string>{"D-2", "D-3", "T2"}));
  EXPECT_EQ(f.Waits[0].who, "ops");
  EXPECT_EQ(f.Waits[0].detail, "");
  EXPECT_EQ(*f.Waits[0].answers, (std::vector<std::string>{"decision", "remind"}));
  EXPECT_EQ(f.Waits[1].detail, "Recommended: Redis");
  EXPECT_EQ(*f.Waits[1].answers, (std::vector<std::string>{"answer", "decision"}));
  EXPECT_EQ(f.Waits[2].kind, "handover");
  EXPECT_EQ(f.Waits[2].who, "bob");
  EXPECT_EQ(f.Waits[2].title, "T2 Add the entity");
  EXPECT_EQ(*f.Waits[2].answers, std::vector<std::string>{"remind"});
  ASSERT_TRUE(f.progress.has_value());
  EXPECT_EQ(f.progress->done, 1);
  EXPECT_EQ(f.progress->total, 3);
}

TEST_F(IdeaSourcesOf, ComponentsAreMentionedAsWholeWords) {
  Put("src/main/java/shop/Cart.java",
      "package shop;\n\n@Component(id = \"cart\")\npublic class Cart extends "
      "EventSourcedEntity<State, Event> {}\n");
  struct Case {
    std::string spec, text;
    bool mentioned;
  };
  const std::vector<Case> cases = {
      {"blanks", "the Cart holds lines", true},
      {"brackets", "see (Cart).", true},
      {"longer", "two Carts", false},
      {"case", "the cart", false},
      {"hyphen", "a Cart-page", false},
      {"underscore", "x_Cart", false},
      {"second-try", "Carts and then Cart.", true},
  };
  for (const Case& c : cases) Put("specs/" + c.spec + "/spec.md", "# " + c.spec + "\n" + c.text + "\n");
  record::Sources src = Gather();
  for (const Case& c : cases) {
    EXPECT_EQ(src.Components.count(c.spec), c.mentioned ? 1u : 0u) << c.spec;
  }
  EXPECT_EQ(src.Components["blanks"], std::vector<std::string>{"Cart"});
}

TEST_F(IdeaSourcesOf, SignoffsAwaitedByTheSpecsThatMentionThem) {
  IdeaReply added = Call("POST", "/specify/shop/auditors",
                         R"({"sentence":"refunds settle within a day","check":"signoff"})");
  ASSERT_EQ(added.status, 200) << added.body;
  const std::string id = added.doc["added"];
  Put("specs/refunds/spec.md", "# Refunds\nChecked by " + id + ".\n");
  Put("specs/other/spec.md", "# Other\nNot " + id + "0.\n");
  record::Sources src = Gather();
  ASSERT_EQ(Refs(src.facts["refunds"]), std::vector<std::string>{id});
  const record::Wait& w = src.facts["refunds"].Waits[0];
  EXPECT_EQ(w.kind, "signoff");
  EXPECT_EQ(w.station, "conform");
  EXPECT_EQ(w.title, "Sign off " + id);
  EXPECT_EQ(w.detail, "refunds settle within a day. Before review.");
  EXPECT_TRUE(src.facts["other"].Waits.empty());
}

TEST_F(IdeaSourcesOf, TheMethodFollowsTheTrack) {
  Put("discovery/shop/topic.md", "# Topic: Shop\n\n**Goal**: g | **Track**: ideation | **Code**: SH\n");
  Put("discovery/shop/research.md", "# Research\n");
  Put("discovery/old/topic.md",
      "# Topic: Old\n\n**Goal**: g | **Track**: Modernization | **Code**: OL\n");
  Put("discovery/old/research.md", "# Research\n");
  Put("discovery/old/landscape.md", "# Landscape\n");
  record::Sources src = Gather();
  ASSERT_EQ(src.Topics.size(), 2u);
  const record::Method& shop = *src.facts["shop"].method;
  EXPECT_EQ(shop.current, "Landscape");
  EXPECT_EQ(shop.done, std::vector<std::string>{"Research"});
  const record::Method& old = *src.facts["old"].method;
  EXPECT_EQ(old.current, "System");
  EXPECT_EQ(old.done, (std::vector<std::string>{"Research", "Landscape"}));
}

TEST_F(IdeaSourcesOf, TopicNamesAndDays) {
  Put("discovery/T-3-checkout/topic.md", "# Topic: Checkout\n\n**Goal**: g | **Track**: ideation\n");
  Put("discovery/payments/topic.md", "# Topic: Pay\n\n**Goal**: g | **Track**: ideation | **Code**: PAY\n");
  const std::vector<std::pair<std::string, std::string>> names = {
      {"T-3", "T-3-checkout"}, {"pay", "payments"}, {" payments ", "payments"},
      {" nothing ", "nothing"}, {"", ""},
  };
  for (const auto& [text, want] : names) {
    auto got = TopicID(root_, text);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
  EXPECT_EQ(parseDay("2026-03-01T10:00:00+02:00"), At("2026-03-01T08:00:00Z"));
  EXPECT_EQ(parseDay("2026-03-01 and then some"), At("2026-03-01T00:00:00Z"));
  EXPECT_EQ(parseDay("soon"), std::chrono::system_clock::time_point{});
  EXPECT_EQ(modTime(root_ + "/nothing"), std::chrono::system_clock::time_point{});
}

// A follower that is connected to one environment and cannot reach it.
class FollowingProd : public Following {
 public:
  std::string Connected() override { return "prod"; }
  std::optional<FollowResult> Latest(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::string Unreachable() override { return "the gateway does not answer"; }
};

TEST_F(IdeaSourcesOf, TheAPIAddsWhatItsFollowerKnows) {
  BindIdeaSources(*api_);
  auto bare = api_->sources(root_);
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->Environment.has_value());
  EXPECT_EQ(bare->Unreachable, "");
  Rehook([](Options& o) { o.Follow = std::make_shared<FollowingProd>(); });
  BindIdeaSources(*api_);
  auto followed = api_->sources(root_);
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed->Environment, "prod");
  EXPECT_EQ(followed->Unreachable, "the gateway does not answer");
}

}  // namespace idea_sources_test
}  // namespace vexa::companion::specify
