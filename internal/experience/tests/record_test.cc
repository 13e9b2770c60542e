// An idea's experience record and its view, settling its questions in place, and the
// project's rule writes: golden files with comments that must survive every change.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/experience/experience.h"
#include "internal/experience/tests/project_folder.h"

namespace vexa::experience {
namespace {

class Record : public testing::ProjectFolder {
 protected:
  void Company(const std::string& rules) {
    Write(".vexa/governance/policy.yaml", "kind: OrgPolicy\nexperience:\n  rules:\n" + rules);
    policy_.path = dir_ + "/.vexa/governance/policy.yaml";
  }
  Standard Std() {
    auto s = Load(dir_, policy_);
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? *s : Standard{};
  }
  IdeaView View(const std::string& record) {
    Write("discovery/pay/experience.yaml", record);
    auto v = Idea(dir_, "pay", Std());
    EXPECT_TRUE(v.ok()) << v.error().message();
    return v.ok() ? *v : IdeaView{};
  }
  std::string ViewError(const std::string& record) {
    Write("discovery/pay/experience.yaml", record);
    auto v = Idea(dir_, "pay", Std());
    return v.ok() ? std::string("(no error)") : v.error().message();
  }
  static std::string Problems(const IdeaView& v) {
    std::string out;
    for (const auto& p : v.problems) out += p.at + "@" + std::to_string(p.line) + ": " + p.message + "\n";
    return out;
  }
  Settlement Answer(std::string text, std::string proposed = "") {
    Settlement s;
    s.answer = std::move(text);
    s.proposed = std::move(proposed);
    s.by = "ana@example.com";
    s.date = "2026-03-04";
    return s;
  }

  Policy policy_;
};

constexpr const char* kProjectRules =
    "rules:\n"
    "  - {id: P1, part: brand, rule: Use the logo}\n"
    "  - {id: P2, part: writing, rule: Short sentences}\n"
    "  - {id: P3, part: patterns, rule: One primary action}\n";

TEST_F(Record, EmptyCommentAndNullFilesAreEmptyRecords) {
  Write(".vexa/experience.yaml", kProjectRules);
  for (const char* text : {"", "# nothing yet\n", "~\n"}) {
    IdeaView v = View(text);
    EXPECT_TRUE(v.exists) << text;
    EXPECT_TRUE(v.screens.empty() && v.questions.empty() && v.problems.empty()) << text;
    EXPECT_EQ(v.counts.not_placed, 3) << text;
  }
  std::filesystem::remove(dir_ + "/discovery/pay/experience.yaml");
  auto v = Idea(dir_, "pay", Std());
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(v->exists);
  EXPECT_EQ(v->counts.not_placed, v->counts.rules);
  EXPECT_EQ(Idea(dir_, "-pay", Std()).error().message(), "\"-pay\" is not a topic's name");
}

TEST_F(Record, ViewFollowsPlacementsScreensAndQuestions) {
  Write(".vexa/experience.yaml", kProjectRules);
  IdeaView v = View(
      "screens:\n"
      "  - {name: Home, change: new}\n"
      "  - {name: home, change: changed}\n"
      "  - {name: Cart, change: changed}\n"
      "  - {name: Help, change: moved}\n"
      "rules:\n"
      "  - {rule: P1, applies: true}\n"
      "  - {rule: P2, applies: true, screens: [cart, home]}\n"
      "  - {rule: P3, applies: false}\n"
      "  - {rule: P1, applies: false, why: again}\n"
      "  - {rule: X9, applies: true}\n"
      "  - {rule: P3, applies: false, why: not here}\n"
      "questions:\n"
      "  - {id: XQ-1, question: Which colour?, rule: P1, recommended: Blue}\n"
      "  - {id: XQ-2, question: Tone?, proposed: P2}\n"
      "  - {id: XQ-3, question: When?, answer: soon, by: bo, date: 2024-02-30}\n"
      "  - {id: XQ-4, question: Where?, answer: here, by: bo, date: 2024-2-3}\n"
      "  - {id: XQ-5, question: Who?, rule: Z1, answer: me, by: bo, date: 2024-02-29,\n"
      "     history: [{answer: you, by: al, date: 2024-01-01}, {answer: x}]}\n"
      "  - {id: XQ-1, question: Again?}\n"
      "  - {id: XQ-6, question: Bad history, history: text}\n"
      "extra: 1\n");
  EXPECT_EQ(Problems(v),
            "extra@22: extra is not part of the record and is not read\n"
            "screens[1]@3: screen \"home\" is skipped: an earlier screen has its name\n"
            "screens[3]@5: screen \"Help\" is skipped: its change \"moved\" is not new or changed\n"
            "rules[2]@9: the placement is skipped: rule P3 does not apply, so why is required\n"
            "questions[1]@15: question XQ-2 is open: a settled question has its answer, by and date\n"
            "questions[2]@16: question XQ-3 is open: the date \"2024-02-30\" is not a day, YYYY-MM-DD\n"
            "questions[3]@17: question XQ-4 is open: the date \"2024-2-3\" is not a day, YYYY-MM-DD\n"
            "questions[4].history[1]@19: the earlier answer is skipped: it has its answer, by and date\n"
            "questions[5]@20: question XQ-1 is skipped: an earlier question has its id\n"
            "questions[6]@21: question XQ-6 is skipped: line 21: questions[6].history is not a list\n"
            "rules[3]@10: the placement is skipped: P1 is placed earlier\n"
            "rules[4]@11: the placement is skipped: X9 is not in the standard\n"
            "questions[4]@18: the nearest rule of XQ-5: Z1 is not in the standard\n");
  json::Writer w(json::Pretty());
  WriteIdeaView(w, v);
  const std::string out = *w.Finish();
  EXPECT_NE(out.find("\"counts\": {\n    \"rules\": 3,\n    \"applies\": 2,\n    \"doesNotApply\": 1,\n    "
                     "\"notPlaced\": 0,\n    \"screens\": 2,\n    \"new\": 1,\n    \"changed\": 1,\n    "
                     "\"questions\": 5,\n    \"toSettle\": 4\n  }"),
            std::string::npos)
      << out;
  ASSERT_EQ(v.applies.size(), 2u);
  EXPECT_TRUE(v.applies[0].all_screens);
  EXPECT_EQ(v.applies[0].screens, (std::vector<std::string>{"Home", "Cart"}));
  EXPECT_FALSE(v.applies[1].all_screens);
  EXPECT_EQ(v.applies[1].screens, (std::vector<std::string>{"Cart", "Home"}));
  EXPECT_EQ(v.does_not_apply[0].why, "not here");
  ASSERT_EQ(v.questions.size(), 5u);
  EXPECT_EQ(*v.questions[0].nearest_rule, "P1");
  EXPECT_FALSE(v.questions[1].settled);
  EXPECT_EQ(v.questions[4].settled->answer, "me");
  ASSERT_EQ(v.questions[4].history.size(), 1u);
  EXPECT_EQ(v.questions[4].history[0].answer, "you");
}

TEST_F(Record, WholeRecordRefusals) {
  const std::string subject = "the idea's experience record could not be read: discovery/pay/experience.yaml";
  EXPECT_EQ(ViewError("screens: home\n"), subject + ": line 1: screens is not a list");
  EXPECT_EQ(ViewError("- a\n"), subject + ": line 1: the record is a mapping of screens, rules and questions");
  EXPECT_EQ(ViewError("rules: []\nrules: []\n"), subject + ": line 2: rules is given twice");
  EXPECT_EQ(ViewError("screens: []\nquestions:\n  - {id: XQ-1, question: &q Why?}\n"),
            subject + ": line 3: the record uses YAML anchors or aliases, which it does not read; write each value out");
  EXPECT_EQ(ViewError("screens: []\n---\nscreens: []\n"), subject + " holds more than one YAML document");
  EXPECT_EQ(ViewError("screens:\n"), "(no error)");
}

TEST_F(Record, CapsAndProblemOverflow) {
  std::string qs = "questions:\n";
  for (int i = 1; i <= 60; ++i) qs += "  - {id: XQ-" + std::to_string(i) + ", question: Q}\n";
  IdeaView v = View(qs);
  EXPECT_EQ(v.questions.size(), 50u);
  EXPECT_EQ(Problems(v), "questions@52: only the first 50 of 60 entries are read\n");

  for (int n : {51, 55}) {
    std::string rules = "rules:\n";
    for (int i = 0; i < n; ++i) rules += "  - {rule: R" + std::to_string(i) + "}\n";
    v = View(rules);
    ASSERT_EQ(v.problems.size(), 51u);
    EXPECT_EQ(v.problems.back().message, n == 51 ? "1 more problem is not listed" : "5 more problems are not listed");
  }
}

constexpr const char* kCommented =
    "# What the payment idea means for screens.\n"
    "\n"
    "screens:\n"
    "  - name: Checkout  # the one people see\n"
    "    change: changed\n"
    "rules:\n"
    "  # the logo stays\n"
    "  - rule: P1\n"
    "    applies: true\n"
    "questions:\n"
    "  # ask the brand team\n"
    "  - id: XQ-1\n"
    "    question: Which colour for the pay button?\n"
    "    recommended: Blue\n"
    "  - id: XQ-2  # later\n"
    "    question: Should the total be shown twice?\n";

TEST_F(Record, SettlingAnOpenQuestionKeepsEveryCommentAndEntry) {
  Write(".vexa/experience.yaml", kProjectRules);
  Write("discovery/pay/experience.yaml", kCommented);
  auto q = Settle(dir_, policy_, "pay", "XQ-1", Answer("yes"));
  ASSERT_TRUE(q.ok()) << q.error().message();
  EXPECT_EQ(q->settled->answer, "yes");
  const std::string once =
      "# What the payment idea means for screens.\n"
      "\n"
      "screens:\n"
      "  - name: Checkout # the one people see\n"
      "    change: changed\n"
      "rules:\n"
      "  # the logo stays\n"
      "  - rule: P1\n"
      "    applies: true\n"
      "questions:\n"
      "  # ask the brand team\n"
      "  - id: XQ-1\n"
      "    question: Which colour for the pay button?\n"
      "    recommended: Blue\n"
      "    answer: \"yes\"\n"
      "    by: ana@example.com\n"
      "    date: \"2026-03-04\"\n"
      "  - id: XQ-2 # later\n"
      "    question: Should the total be shown twice?\n";
  EXPECT_EQ(Read("discovery/pay/experience.yaml"), once);
  auto view = Idea(dir_, "pay", Std());
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->questions[0].settled->answer, "yes");
  EXPECT_EQ(view->questions[0].settled->date, "2026-03-04");
  EXPECT_TRUE(view->problems.empty()) << Problems(*view);

  Settlement rec;
  rec.use_recommendation = true;
  rec.answer = "   ";
  rec.proposed = "P2";
  rec.by = "bo";
  rec.date = "2026-03-05";
  q = Settle(dir_, policy_, "pay", "XQ-1", rec);
  ASSERT_TRUE(q.ok()) << q.error().message();
  EXPECT_EQ(q->settled->answer, "Blue");
  EXPECT_EQ(*q->settled->proposed, "P2");
  ASSERT_EQ(q->history.size(), 1u);
  EXPECT_EQ(q->history[0].answer, "yes");

  q = Settle(dir_, policy_, "pay", "XQ-1", Answer("42"));
  ASSERT_TRUE(q.ok()) << q.error().message();
  EXPECT_FALSE(q->settled->proposed);
  ASSERT_EQ(q->history.size(), 2u);
  EXPECT_EQ(*q->history[1].proposed, "P2");
  const std::string text = Read("discovery/pay/experience.yaml");
  EXPECT_NE(text.find("    answer: \"42\"\n    by: ana@example.com\n    date: \"2026-03-04\"\n    history:\n"
                      "      - answer: \"yes\"\n        by: ana@example.com\n        date: \"2026-03-04\"\n"
                      "      - answer: Blue\n        by: bo\n        date: \"2026-03-05\"\n        proposed: P2\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\n    proposed:"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("# What the payment idea means for screens.\n\nscreens:\n", 0), 0u) << text;
}

TEST_F(Record, HistoryKeepsTheTwentyNewestAndEmptyFlowListsBecomeBlock) {
  Write("discovery/pay/experience.yaml",
      "questions:\n  - id: XQ-1\n    question: Q?\n    answer: a0\n    by: bo\n    date: 2024-01-01\n    history: []\n");
  for (int i = 1; i <= 21; ++i) ASSERT_TRUE(Settle(dir_, policy_, "pay", "XQ-1", Answer("a" + std::to_string(i))).ok());
  auto q = Settle(dir_, policy_, "pay", "XQ-1", Answer("last"));
  ASSERT_TRUE(q.ok());
  ASSERT_EQ(q->history.size(), 20u);
  EXPECT_EQ(q->history.front().answer, "a2");
  EXPECT_EQ(q->history.back().answer, "a21");
  EXPECT_NE(Read("discovery/pay/experience.yaml").find("    history:\n      - answer: a2\n"), std::string::npos);

  Write("discovery/pay/experience.yaml",
      "questions:\n  - id: XQ-1\n    question: Q?\n    answer: a\n    by: b\n    date: 2024-01-01\n    history:  # none yet\n");
  q = Settle(dir_, policy_, "pay", "XQ-1", Answer("b"));
  ASSERT_TRUE(q.ok()) << q.error().message();
  EXPECT_EQ(q->history.size(), 1u);
  EXPECT_NE(Read("discovery/pay/experience.yaml").find("    history: # none yet\n      - answer: a\n"), std::string::npos)
      << Read("discovery/pay/experience.yaml");
}

TEST_F(Record, SettleRefusals) {
  Company("  - {id: C1, part: brand, rule: Company}\n");
  Write(".vexa/experience.yaml", kProjectRules);
  Write("discovery/pay/experience.yaml", kCommented);
  struct Case {
    std::string topic, id;
    Settlement s;
    Reason reason;
    std::string message;
  };
  Settlement both = Answer("x");
  both.use_recommendation = true;
  Settlement none = Answer("  ");
  Settlement norec = Answer("");
  norec.use_recommendation = true;
  Settlement longer = Answer(std::string(401, 'x'));
  const std::vector<Case> cases = {
      {"Pay", "XQ-1", Answer("x"), Reason::kNoQuestion, "no topic \"Pay\""},
      {"pay", "XQ-9", Answer("x"), Reason::kNoQuestion, "no question XQ-9 in discovery/pay/experience.yaml"},
      {"pay", "XQ-1", both, Reason::kInvalid, "give an answer or useRecommendation, not both"},
      {"pay", "XQ-1", none, Reason::kInvalid, "give an answer or useRecommendation"},
      {"pay", "XQ-2", norec, Reason::kInvalid, "XQ-2 has no recommendation to use"},
      {"pay", "XQ-1", longer, Reason::kInvalid, "the answer is longer than 400 characters"},
      {"pay", "XQ-1", Answer("x", "C1"), Reason::kInvalid, "proposed C1 is not a rule of the project's standard"},
      {"pay", "XQ-1", Answer("x", "P9"), Reason::kInvalid, "proposed P9 is not a rule of the project's standard"},
  };
  for (const auto& c : cases) {
    auto r = Settle(dir_, policy_, c.topic, c.id, c.s);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    ASSERT_NE(AsRefusal(r.error()), nullptr) << c.message;
    EXPECT_EQ(AsRefusal(r.error())->reason, c.reason) << c.message;
  }
  EXPECT_EQ(Read("discovery/pay/experience.yaml"), kCommented);

  Write("discovery/pay/experience.yaml", std::string(kCommented) + "# " + std::string(kIdeaBound - 700, 'x') + "\n");
  const std::string before = Read("discovery/pay/experience.yaml");
  auto big = Settle(dir_, policy_, "pay", "XQ-1", Answer(std::string(300, 'y')));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "discovery/pay/experience.yaml would be larger than 262144 bytes");
  EXPECT_EQ(AsRefusal(big.error())->reason, Reason::kLimit);
  EXPECT_EQ(Read("discovery/pay/experience.yaml"), before);
}

TEST_F(Record, OpenQuestion) {
  Write("discovery/pay/experience.yaml",
      "questions:\n  - {id: XQ-1, question: Open?}\n  - {id: XQ-2, question: Done?, answer: a, by: b, date: 2024-01-01}\n"
      "  - {id: XQ-3, question: Skipped, history: 1}\n");
  EXPECT_EQ(*OpenQuestion(dir_, "pay", "XQ-1"), "Open?");
  EXPECT_EQ(OpenQuestion(dir_, "pay", "XQ-2").error().message(), "XQ-2 in discovery/pay/experience.yaml is settled");
  EXPECT_EQ(OpenQuestion(dir_, "pay", "XQ-3").error().message(), "no question XQ-3 in discovery/pay/experience.yaml");
  EXPECT_EQ(Settle(dir_, policy_, "pay", "XQ-3", Answer("a")).error().message(),
            "no question XQ-3 in discovery/pay/experience.yaml");
}

// --- The project's rule writes. ---

Input In(std::string part, std::string rule, std::string group = "") { return {std::move(part), std::move(rule), std::move(group)}; }

TEST_F(Record, AddingTheFirstRuleCreatesTheFile) {
  auto r = Add(dir_, policy_, In("brand", "  Use the logo  "));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->id, "PXP-BR-1");
  EXPECT_EQ(r->set_by, "project");
  EXPECT_EQ(Read(".vexa/experience.yaml"), "rules:\n  - id: PXP-BR-1\n    part: brand\n    rule: Use the logo\n");

  Write(".vexa/experience.yaml", "# Our rules.\n# By hand.\n");
  r = Add(dir_, policy_, In("writing", "Short", "voice"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(Read(".vexa/experience.yaml"),
            "# Our rules.\n# By hand.\n\nrules:\n  - id: PXP-W-1\n    part: writing\n    rule: Short\n    group: voice\n");
}

constexpr const char* kRules =
    "# The project's experience rules.\n"
    "\n"
    "tokens:\n"
    "  colours:\n"
    "    - {name: brand, value: '#0a0'}\n"
    "rules:  # edited in the console too\n"
    "  # the logo\n"
    "  - id: P1\n"
    "    part: brand\n"
    "    rule: Use the logo  # always\n"
    "    detail: On every page.\n"
    "    group: identity\n"
    "    checked_by: EC-LOGO\n"
    "  # tone of voice\n"
    "  - id: P2\n"
    "    part: writing\n"
    "    rule: Short sentences\n"
    "  - id: PXP-DS-2\n"
    "    part: Design\n"
    "    rule: skipped for its part\n"
    "screens:\n"
    "  - {name: Home, line: The start}\n";

TEST_F(Record, AddEditAndRemoveKeepCommentsAndOrder) {
  Company("  - {id: PXP-DS-1, part: design-system, rule: Company grid}\n  - {id: C2, part: brand, rule: Company}\n");
  Write(".vexa/experience.yaml", kRules);
  auto added = Add(dir_, policy_, In("design-system", "Eight-point grid"));
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(added->id, "PXP-DS-3");

  auto edited = Edit(dir_, policy_, "P1", In("brand", "Use the new logo", ""));
  ASSERT_TRUE(edited.ok()) << edited.error().message();
  EXPECT_EQ(edited->text, "Use the new logo");
  EXPECT_EQ(edited->checked_by, "EC-LOGO");

  ASSERT_TRUE(Remove(dir_, policy_, "P2").ok());
  EXPECT_EQ(Read(".vexa/experience.yaml"),
            "# The project's experience rules.\n"
            "\n"
            "tokens:\n"
            "  colours:\n"
            "    - {name: brand, value: '#0a0'}\n"
            "rules: # edited in the console too\n"
            "  # the logo\n"
            "  - id: P1\n"
            "    part: brand\n"
            "    rule: Use the new logo # always\n"
            "    detail: On every page.\n"
            "    checked_by: EC-LOGO\n"
            "  - id: PXP-DS-2\n"
            "    part: Design\n"
            "    rule: skipped for its part\n"
            "  - id: PXP-DS-3\n"
            "    part: design-system\n"
            "    rule: Eight-point grid\n"
            "screens:\n"
            "  - {name: Home, line: The start}\n");
}

TEST_F(Record, RuleWriteRefusals) {
  Company("  - {id: C1, part: brand, rule: Company}\n");
  Write(".vexa/experience.yaml", "rules:\n  - {id: C1, part: brand, rule: Mine}\n  - {id: P1, part: brand, rule: x, checked_by: -bad}\n");
  const std::string before = Read(".vexa/experience.yaml");
  struct Case {
    Result<Rule> got;
    Reason reason;
    std::string message;
  };
  const Case cases[] = {
      {Edit(dir_, policy_, "C1", In("brand", "x")), Reason::kCompanyRule,
       "C1 is your company's rule; it cannot be changed or removed in this project"},
      {Edit(dir_, policy_, "P9", In("Brand", "")), Reason::kNoRule, "the project has no rule P9"},
      {Add(dir_, policy_, In("Brand", "x")), Reason::kInvalid,
       "the part \"Brand\" is not design-system, brand, accessibility, writing or patterns"},
      {Edit(dir_, policy_, "P1", In("brand", "y")), Reason::kInvalid,
       "rule P1 would be skipped as written: the rule is skipped: rule P1: checked_by \"-bad\" is not an exit "
       "condition's id"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.message;
    EXPECT_EQ(c.got.error().message(), c.message);
    ASSERT_NE(AsRefusal(c.got.error()), nullptr);
    EXPECT_EQ(AsRefusal(c.got.error())->reason, c.reason);
  }
  EXPECT_EQ(Remove(dir_, policy_, "C1").error().message(),
            "C1 is your company's rule; it cannot be changed or removed in this project");
  EXPECT_EQ(Read(".vexa/experience.yaml"), before);

  Write(".vexa/experience.yaml", "base: &r [{id: P1, part: brand, rule: x}]\nrules: *r\n");
  EXPECT_EQ(Add(dir_, policy_, In("brand", "y")).error().message(),
            "the project's experience standard could not be read: .vexa/experience.yaml: rules is not written as a "
            "plain list; change the file by hand");
}

TEST_F(Record, ListStylesAndTheTwoHundredCap) {
  Write(".vexa/experience.yaml", "rules: []\n");
  ASSERT_TRUE(Add(dir_, policy_, In("brand", "x")).ok());
  EXPECT_EQ(Read(".vexa/experience.yaml"), "rules:\n  - id: PXP-BR-1\n    part: brand\n    rule: x\n");
  Write(".vexa/experience.yaml", "rules: [{id: A1, part: brand, rule: x}]\n");
  ASSERT_TRUE(Add(dir_, policy_, In("brand", "z")).ok());
  EXPECT_EQ(Read(".vexa/experience.yaml"),
            "rules: [{id: A1, part: brand, rule: x}, {id: PXP-BR-1, part: brand, rule: z}]\n");

  std::string many = "rules:\n";
  for (int i = 0; i < 199; ++i) many += "  - {id: R" + std::to_string(i) + ", part: brand, rule: x}\n";
  Write(".vexa/experience.yaml", many);
  ASSERT_TRUE(Add(dir_, policy_, In("brand", "two hundredth")).ok());
  auto r = Add(dir_, policy_, In("brand", "one more"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "the project has 200 rules, the most its standard may hold");
  EXPECT_EQ(AsRefusal(r.error())->reason, Reason::kLimit);

  Write(".vexa/experience.yaml", "rules:\n  - {id: D, part: brand, rule: first}\n  - {id: D, part: brand, rule: second}\n");
  ASSERT_TRUE(Remove(dir_, policy_, "D").ok());
  EXPECT_EQ(Read(".vexa/experience.yaml"), "rules:\n  - {id: D, part: brand, rule: second}\n");
}

TEST_F(Record, LinkedVexaFolderIsRefusedOnWrite) {
  std::filesystem::remove_all(dir_ + "/.vexa");
  std::filesystem::create_directories(top_ + "/elsewhere");
  std::filesystem::create_directory_symlink(top_ + "/elsewhere", dir_ + "/.vexa");
  auto r = Add(dir_, policy_, In("brand", "x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "the project's experience standard could not be read: .vexa leads outside the project's folder");
  EXPECT_FALSE(std::filesystem::exists(top_ + "/elsewhere/experience.yaml"));
}

}  // namespace
}  // namespace vexa::experience
