// The spec edits, mock reviews and concept promotion through the specify API's write routes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/companion/specify/api.h"
#include "internal/companion/specify/spec_write.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/exitconditions/record_mocks.h"
#include "internal/fsutil/fsutil.h"
#include "internal/httpx/http.h"

namespace vexa::companion::specify {
namespace {

class ReviewWrites : public APIFolder {
 protected:
  ReviewWrites() {
    saved_ = today;
    today = [] { return std::string("2025-03-04"); };
  }
  ~ReviewWrites() override {
    today = saved_;
    exitconditions::SetRecordMocks({});
  }

  std::pair<int, std::string> Post(const std::string& path, std::string body) {
    return Call("POST", path, std::move(body));
  }
  std::string Read(const std::string& rel) { return fsutil::ReadFile(Path(rel)).value(); }

  void Spec(const std::string& tasks, const std::string& spec = "# Orders\n\n## Requirements\n\n"
                                                                 "- **FR-003**: Orders can be cancelled\n") {
    Write("specs/orders/spec.md", spec);
    Write("specs/orders/tasks.md", tasks);
    Write("specs/orders/plan.md",
          "# Plan\n\n## Decisions\n\n| ID | Question | Recommendation | Owner | Status |\n"
          "|---|---|---|---|---|\n| D-2 | Which store? | Event journal | | open |\n");
  }

  std::function<std::string()> saved_;
};

TEST_F(ReviewWrites, TaskActionsRewriteTheirLineExactly) {
  struct Case {
    std::string line, task, body;
    int status;
    std::string want;  // the new line, or the error
  } cases[] = {
      {"- [ ] T012 [P] [US1] Add the order entity", "T012",
       R"({"action":"done","note":"merged","who":"ann"})", 200,
       "- [X] T012 [P] [US1] Add the order entity \u2014 Done: merged (ann, 2025-03-04)"},
      {"- [ ] T7", "T7", R"({"action":"done","who":"ann"})", 200,
       "- [X] T7 \u2014 Done (ann, 2025-03-04)"},
      {"* [x] T7 Done already", "T7", R"({"action":"done"})", 409, "T7 is already done"},
      {"- [ ] T012 [P] [owner: bob] Add the order entity", "T012",
       R"({"action":"assign","who":"ann","note":"bob is away"})", 200,
       "- [ ] T012 [P] [owner: ann] Add the order entity \u2014 Assigned: bob is away"},
      {"- [ ] T7", "T7", R"({"action":"assign","who":"ann"})", 200, "- [ ] T7 [owner: ann]"},
      {"- [ ] T7 [owner: bob] [P] Do it", "T7", R"({"action":"assign","who":"cy"})", 200,
       "- [ ] T7 [P] [owner: cy] Do it"},
      {"- [ ] T07 Padded", "T7", R"({"action":"done"})", 404, "spec 'orders' has no task T7"},
      {"- [ ] T7", "T7", R"({"action":"assign","who":"a[b]"})", 400,
       "who may not hold [ or ]: it is written in an [owner: \u2026] tag"},
      {"- [ ] T7", "T7", R"({"action":"close"})", 400,
       "body must be {action: done|assign, note, who}"},
  };
  for (const Case& c : cases) {
    journal_.clear();
    Spec("# Tasks\r\n\r\n" + c.line + "\r\n- [ ] T8 Other\r\n");
    auto [status, body] = Post("specs/orders/tasks/" + c.task, c.body);
    ASSERT_EQ(status, c.status) << c.line << " " << body;
    if (status != 200) {
      EXPECT_EQ(ErrorOf(body), c.want);
      EXPECT_TRUE(journal_.empty());
      continue;
    }
    EXPECT_EQ(nlohmann::json::parse(body)["spec"]["id"], "orders") << body;
    EXPECT_EQ(Read("specs/orders/tasks.md"), "# Tasks\r\n\r\n" + c.want + "\r\n- [ ] T8 Other\r\n");
    ASSERT_EQ(journal_.size(), 1u);
    EXPECT_EQ(journal_[0].label, "Task updated");
    EXPECT_EQ(journal_[0].paths, std::vector<std::string>{"specs/orders/tasks.md"});
  }
}

TEST_F(ReviewWrites, ARequirementMarkIsWrittenOnceAndJournaledOnce) {
  Spec("# Tasks\n");
  const std::string body = R"({"action":"tested-by","note":"CancelOrderTest","who":"ann"})";
  auto first = Post("specs/orders/requirements/FR-003", body);
  ASSERT_EQ(first.first, 200) << first.second;
  const std::string marked =
      "# Orders\n\n## Requirements\n\n- **FR-003**: Orders can be cancelled \u2014 Tested by: "
      "CancelOrderTest (ann, 2025-03-04)\n";
  EXPECT_EQ(Read("specs/orders/spec.md"), marked);
  auto again = Post("specs/orders/requirements/FR-003",
                    R"({"action":"tested-by","note":"CancelOrderTest","who":"bo"})");
  EXPECT_EQ(again, first);
  EXPECT_EQ(Read("specs/orders/spec.md"), marked);
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].label, "Requirement updated");

  struct Refusal {
    std::string path, body;
    int status;
    std::string want;
  } refusals[] = {
      {"FR-3", body, 404, "spec 'orders' has no requirement FR-3"},
      {"FR-003", R"({"action":"reviewed","who":"ann"})", 400,
       "note is required: what the review found"},
      {"FR-003", R"({"action":"add-task","note":"x"})", 400,
       "who is required: the name or role of the person writing"},
  };
  for (const Refusal& r : refusals) {
    auto [status, answer] = Post("specs/orders/requirements/" + r.path, r.body);
    EXPECT_EQ(status, r.status) << answer;
    EXPECT_EQ(ErrorOf(answer), r.want);
  }
  EXPECT_EQ(Read("specs/orders/spec.md"), marked);
}

TEST_F(ReviewWrites, AddTaskJoinsAClosingConvergenceGroupOrStartsOne) {
  Spec("# Tasks\n\n## Phase 2: Core\n\n- [ ] T030 Build\n\n## Group 4: Convergence\n\n"
       "- [ ] T009 Tie up\n\n");
  auto [status, body] = Post("specs/orders/requirements/FR-003",
                             R"({"action":"add-task","note":"Cancel orders","who":"ann"})");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(Read("specs/orders/tasks.md"),
            "# Tasks\n\n## Phase 2: Core\n\n- [ ] T030 Build\n\n## Group 4: Convergence\n\n"
            "- [ ] T009 Tie up\n- [ ] T031 Cancel orders per FR-003 (missing)\n\n");
  EXPECT_EQ(journal_.back().paths, std::vector<std::string>{"specs/orders/tasks.md"});

  Spec("# Tasks\n\n## Phase 7: Core\n\n- [ ] T2 Build\n");
  ASSERT_EQ(Post("specs/orders/requirements/FR-003",
                 R"({"action":"add-task","note":"Refunds","who":"ann"})")
                .first,
            200);
  EXPECT_EQ(Read("specs/orders/tasks.md"),
            "# Tasks\n\n## Phase 7: Core\n\n- [ ] T2 Build\n\n## Group 8: Convergence\n\n"
            "- [ ] T003 Refunds per FR-003 (missing)\n");
}

TEST_F(ReviewWrites, ASingleFileSpecHasNoEdits) {
  Write("specs/solo.md", "# Solo\n\n- **FR-001**: x\n");
  auto [status, body] = Post("specs/solo/tasks/T1", R"({"action":"done"})");
  EXPECT_EQ(status, 404);
  EXPECT_EQ(ErrorOf(body), "spec 'solo' is a single file and has no tasks.md");
  auto none = clarifyAnswer(dir_, "nope", "Q?", "A");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no spec 'nope'");
}

TEST_F(ReviewWrites, ClarificationsGoToTheirSectionOnOneLine) {
  Spec("# Tasks\n", "# Orders\n\n## Clarifications\n\nnone: nothing asked yet\n\n## Next\n");
  auto paths = clarifyAnswer(dir_, "orders", "Who\ncancels?", "The buyer | or staff");
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  EXPECT_EQ(*paths, std::vector<std::string>{"specs/orders/spec.md"});
  EXPECT_EQ(Read("specs/orders/spec.md"),
            "# Orders\n\n## Clarifications\n\n- Q: Who cancels? \u2192 A: The buyer / or staff\n\n"
            "## Next\n");
  Spec("# Tasks\n", "# Orders\n");
  ASSERT_TRUE(clarifyAnswer(dir_, "orders", "When?", "Now").ok());
  EXPECT_EQ(Read("specs/orders/spec.md"),
            "# Orders\n\n## Clarifications\n\n- Q: When? \u2192 A: Now\n");
  auto empty = clarifyAnswer(dir_, "orders", "When?", "  ");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "an answer needs its text");
}

TEST_F(ReviewWrites, APlanDecisionFillsItsStatusAndOwnerCells) {
  Spec("# Tasks\n");
  auto paths = decidePlan(dir_, "orders", "D-2", "The event journal", "architect", "ann");
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  EXPECT_EQ(*paths, std::vector<std::string>{"specs/orders/plan.md"});
  EXPECT_NE(Read("specs/orders/plan.md")
                .find("| D-2 | Which store? | Event journal | architect | decided 2025-03-04 by "
                      "ann: The event journal |\n"),
            std::string::npos);
  auto piped = decidePlan(dir_, "orders", "D-2", "a", "", "ann | bo");
  ASSERT_FALSE(piped.ok());
  EXPECT_EQ(piped.error().message(),
            "an answer needs its text, and | is kept out of a table cell");
  auto missing = decidePlan(dir_, "orders", "D-9", "a", "", "ann");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "the plan of spec 'orders' has no decision D-9");
}

// ---- Mock reviews.

constexpr const char* kMocks =
    "# Mocks\n\n- [M-ORD-2] Checkout | file: checkout.html | kind: page | version: 3\n"
    "- [M-ORD-5] Cart | kind: page\n";

class MockReviews : public ReviewWrites {
 protected:
  MockReviews() {
    Write("discovery/orders/topic.md", "# Orders\n\n**Code**: ORD\n");
    Write("discovery/orders/mocks/index.md", kMocks);
  }
};

TEST_F(MockReviews, AnApprovalSetsTheFieldAndAddsTheHistory) {
  auto [status, body] = Post("discovery/topics/orders/mocks/M-ORD-2/approve",
                             R"({"approval":"approved","by":"Ann","date":"2025-03-04","version":3})");
  ASSERT_EQ(status, 200) << body;
  auto view = nlohmann::json::parse(body);
  EXPECT_EQ(view["approval"], "approved");
  EXPECT_EQ(Read("discovery/orders/mocks/index.md"),
            "# Mocks\n\n- [M-ORD-2] Checkout | file: checkout.html | kind: page | version: 3 | "
            "approval: approved by Ann on 2025-03-04\n- [M-ORD-5] Cart | kind: page\n\n"
            "## Review History\n\n- M-ORD-2 v3: approved by Ann on 2025-03-04\n");
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].label, "Mock reviewed");
  EXPECT_EQ(journal_[0].paths, std::vector<std::string>{"discovery/orders/mocks/index.md"});

  auto [again, second] =
      Post("discovery/topics/orders/mocks/M-ORD-5/approve",
           R"({"approval":"changes-requested","reason":"the total is missing","by":"Bo","date":"2025-03-05"})");
  ASSERT_EQ(again, 200) << second;
  EXPECT_NE(Read("discovery/orders/mocks/index.md")
                .find("- M-ORD-2 v3: approved by Ann on 2025-03-04\n- M-ORD-5 v1: "
                      "changes-requested by Bo on 2025-03-05: the total is missing\n"),
            std::string::npos);
}

TEST_F(MockReviews, RefusalsLeaveTheFileUnchanged) {
  struct Case {
    std::string mock, body;
    int status;
    std::string want;
  } cases[] = {
      {"M-ORD-2", R"({"approval":"Approved","by":"Ann","date":"2025-03-04"})", 400,
       "approval must be approved or changes-requested"},
      {"M-ORD-2", R"({"approval":"changes-requested","reason":" ","by":"Ann","date":"2025-03-04"})",
       400, "changes-requested requires a reason"},
      {"M-ORD-5", R"({"approval":"approved","by":"Ann","date":"2025-03-04","version":2})", 409,
       "M-ORD-5 is at version 1, not 2; read it again"},
      {"M-ORD-9", R"({"approval":"approved","by":"Ann","date":"2025-03-04"})", 404,
       "no mock 'M-ORD-9' in topic 'orders'"},
      {"M-ORD-2", R"({"approval":"approved","by":"Ann on call","date":"2025-03-04"})", 400,
       "the review would not read back as written; keep \" on \" and \"|\" out of by"},
      {"M-ORD-2", R"({"approval":"approved","by":"Ann","date":"2025-03-04","version":"3"})", 400,
       "body must be {approval: approved|changes-requested, version, reason, by, date}"},
  };
  for (const Case& c : cases) {
    auto [status, body] = Post("discovery/topics/orders/mocks/" + c.mock + "/approve", c.body);
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_EQ(ErrorOf(body), c.want);
  }
  EXPECT_EQ(Read("discovery/orders/mocks/index.md"), kMocks);
  EXPECT_TRUE(journal_.empty());
}

TEST_F(MockReviews, IdeasThatHoldTheMocksJudgeThem) {
  const std::string approve = R"({"approval":"approved","by":"Ann","date":"2025-03-04"})";
  exitconditions::TopicMocksResult held;
  held.byTopic["orders"] = {{"I-1", "checkout", "", false},
                            {"I-2", "login", "waits on a person", false},
                            {"I-1", "cart", "", false}};
  exitconditions::SetRecordMocks([&](const std::string&) { return held; });
  auto [status, body] = Post("discovery/topics/orders/mocks/M-ORD-2/approve", approve);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(ErrorOf(body),
            "M-ORD-2 in topic 'orders' is reviewed on the mocks of idea I-1 (checkout, cart); "
            "idea I-2 (login): accept each in the idea's Discover station, or with vexa specify "
            "idea mock accept <idea> <screen>");

  held.byTopic["orders"].push_back({"I-3", "", "I-3's record holds a merge conflict", false});
  std::tie(status, body) = Post("discovery/topics/orders/mocks/M-ORD-2/approve", approve);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(ErrorOf(body),
            "M-ORD-2 in topic 'orders' waits on the idea record: I-3's record holds a merge "
            "conflict; repair the file (a git merge conflict or a hand edit) and commit it");

  held = {};
  held.err = Error("ideas/ is unreadable");
  std::tie(status, body) = Post("discovery/topics/orders/mocks/M-ORD-2/approve", approve);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(ErrorOf(body), "the idea record cannot be read: ideas/ is unreadable");
  EXPECT_EQ(Read("discovery/orders/mocks/index.md"), kMocks);

  held = {};
  held.byTopic["billing"] = {{"I-4", "invoice", "", false}};
  EXPECT_EQ(Post("discovery/topics/orders/mocks/M-ORD-2/approve", approve).first, 200);
}

// ---- Concept promotion.

TEST_F(ReviewWrites, PromotionStartsTheProjectFileAndIsRefusedTheSecondTime) {
  Write("discovery/orders/topic.md", "# Orders\n\n**Code**: ORD\n");
  Write("discovery/orders/concepts.md", "Concepts of orders\n\n### C-ORD-3: Order\n\n"
                                        "- **Meaning**: what a buyer asks for\n");
  auto [status, body] =
      Post("discovery/concepts/C-ORD-3/promote", R"({"by":"Ann","date":"2025-03-04"})");
  ASSERT_EQ(status, 200) << body;
  auto view = nlohmann::json::parse(body);
  EXPECT_EQ(view["id"], "C-ORD-3");
  EXPECT_EQ(view["shared"], true);
  const std::string folder = dir_.substr(dir_.find_last_of('/') + 1);
  EXPECT_EQ(Read("discovery/concepts.md"),
            "# Concepts: " + folder + "\n\n## Shared\n\n- see: ORD/C-ORD-3 | shared\n");
  EXPECT_EQ(Read("discovery/orders/concepts.md"),
            "Concepts of orders\n\n### C-ORD-3: Order\n\n- **Meaning**: what a buyer asks for\n\n"
            "## Shared with the Project\n\n- C-ORD-3: promoted on 2025-03-04 by Ann\n");
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].label, "Concept promoted");
  EXPECT_EQ(journal_[0].paths, (std::vector<std::string>{"discovery/concepts.md",
                                                       "discovery/orders/concepts.md"}));

  struct Case {
    std::string id;
    int status;
    std::string want;
  } cases[] = {
      {"C-ORD-3", 409, "C-ORD-3 is already shared"},
      {"C-4", 400, "C-4 is a project concept; only a topic's concept is promoted"},
      {"C-ord-3", 404, "no topic defines concept 'C-ord-3'"},
      {"C-ORD-9", 404, "no topic defines concept 'C-ORD-9'"},
  };
  for (const Case& c : cases) {
    auto [code, answer] =
        Post("discovery/concepts/" + c.id + "/promote", R"({"by":"Ann","date":"2025-03-04"})");
    EXPECT_EQ(code, c.status);
    EXPECT_EQ(ErrorOf(answer), c.want);
  }
}

TEST_F(ReviewWrites, PromotionTakesTheTitleAndFillsAPlaceholder) {
  Write("discovery/orders/topic.md", "# Orders\n\n**Code**: ORD\n");
  Write("discovery/orders/concepts.md", "# Concepts: Order intake\n\n### C-ORD-3: Order\n");
  Write("discovery/concepts.md", "# Concepts: Shop\n\n## Shared\n\nnone: nothing shared yet\n");
  ASSERT_EQ(Post("discovery/concepts/C-ORD-3/promote", R"({"by":"Ann","date":"2025-03-04"})").first,
            200);
  EXPECT_EQ(Read("discovery/concepts.md"),
            "# Concepts: Shop\n\n## Shared\n\n- see: ORD/C-ORD-3 | shared\n");
  std::filesystem::remove(Path("discovery/concepts.md"));
  Write("discovery/orders/concepts.md", "# Concepts: Order intake\n\n### C-ORD-3: Order\n");
  ASSERT_EQ(Post("discovery/concepts/C-ORD-3/promote", R"({"by":"Ann","date":"2025-03-04"})").first,
            200);
  EXPECT_EQ(Read("discovery/concepts.md"),
            "# Concepts: Order intake\n\n## Shared\n\n- see: ORD/C-ORD-3 | shared\n");
}

}  // namespace
}  // namespace vexa::companion::specify
