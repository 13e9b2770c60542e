// Related ideas for a draft's words, and the lane a new idea starts on.
#include <gtest/gtest.h>

#include "internal/companion/specify/tests/record_api_fixture.h"
#include "internal/record/derived.h"
#include "internal/record/ideas.h"

namespace vexa::companion::specify {
namespace {

using record::store::testing_support::At;

class Related : public RecordAPI {
 protected:
  void CountSources() {
    auto inner = api_->sources;
    api_->sources = [this, inner](const std::string& root) {
      ++sourceReads_;
      return inner(root);
    };
  }
  int sourceReads_ = 0;
};

TEST_F(Related, StopWordsAloneReadNothing) {
  CountSources();
  IdeaReply r = Call("GET", "/specify/shop/ideas/related?words=what%20is%20it");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"related\":[]}\n");
  EXPECT_EQ(sourceReads_, 0);
}

TEST_F(Related, TwoOfThreeWordsScoreAndOneIsNotEnough) {
  std::string two = Make("A checkout form that takes payment");
  Make("Payment reminders by mail");
  std::string dropped = Make("Checkout payment page redesign");
  ASSERT_TRUE(record::Drop(root_, dropped, At("2026-03-01T08:30:00Z"), owner_).ok());
  IdeaReply r = Call("GET", "/specify/shop/ideas/related?words=Checkout%27s%20payment%20page");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.doc["related"].size(), 1u) << r.body;
  EXPECT_EQ(r.doc["related"][0]["id"], two);
  EXPECT_EQ(r.doc["related"][0]["score"], 0.67);
}

TEST_F(Related, StartChoicesTakeTheNewestIdeasLane) {
  IdeaReply none = Call("GET", "/specify/shop/start-choices");
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.doc, nlohmann::json::parse(
                          R"({"basis":"no-idea","from":null,"lane":"vexa","skipped":[],"skippedMore":false})"));
  std::string id = Make("Internal tooling for refunds");
  ASSERT_TRUE(record::SetLane(root_, id, "internal", At("2026-03-01T08:10:00Z"), owner_).ok());
  IdeaReply r = Call("GET", "/specify/shop/start-choices");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.doc["basis"], "last-idea");
  EXPECT_EQ(r.doc["from"], id);
  EXPECT_EQ(r.doc["lane"], "internal");
  EXPECT_TRUE(r.doc["skipped"].empty());
}

TEST_F(Related, AFollowViewNeedsAHandedOverIdea) {
  std::string id = Make("Checkout flow");
  IdeaReply r = Idea("GET", id + "/follow");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.error(), "idea " + id + " was not handed over, so it is not followed");
}

}  // namespace
}  // namespace vexa::companion::specify
