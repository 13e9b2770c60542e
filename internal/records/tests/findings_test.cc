// Finding lines, understanding items, their threads and the settled test.
#include "internal/records/findings.h"

#include <gtest/gtest.h>

namespace vexa::records {
namespace {

using ::testing::ElementsAre;

TEST(FindingLine, FullMalformedOrNone) {
  auto f = parseFindingLine(
      "- [F-PAY-3] Refunds close after 30 days | evidence: S-PAY-1; interview notes | "
      "status: Observed | rung: 2");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ID, "F-PAY-3");
  EXPECT_EQ(f->Claim, "Refunds close after 30 days");
  EXPECT_EQ(f->Evidence, "S-PAY-1; interview notes");
  EXPECT_EQ(f->Status, "observed");
  EXPECT_EQ(f->Rung, "2");
  EXPECT_FALSE(f->Malformed);

  f = parseFindingLine("  * [F-12] x | evidence: y | status: OBSERVED");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->Malformed);
  EXPECT_EQ(f->Status, "observed");

  // Half-fitting lines keep only their ID.
  for (const char* line : {"- [F-PAY-3] Claim | status: confirmed",
                           "- [F-PAY-3] Claim | evidence: e | status: likely",
                           "- [F-PAY-3] | evidence: e | status: confirmed", "-[F-1]"}) {
    f = parseFindingLine(line);
    ASSERT_TRUE(f) << line;
    EXPECT_TRUE(f->Malformed) << line;
    EXPECT_TRUE(f->Claim.empty() && f->Evidence.empty() && f->Status.empty()) << line;
  }

  for (const char* line : {"- [F-pay-3] x", "- F-1 x", "+ [F-1] x", "- [U-1] x", "- [FR-1] x"}) {
    EXPECT_FALSE(parseFindingLine(line)) << line;
  }
}

TEST(FindingRefs, DistinctInOrder) {
  EXPECT_THAT(FindingRefs("F-PAY-1, F-PAY-1 and FR-2 cite F-3"), ElementsAre("F-PAY-1", "F-3"));
  EXPECT_THAT(FindingRefs("XF-1 F-2x (F-ABCDE-3) F-10."), ElementsAre("F-10"));
  EXPECT_TRUE(FindingRefs("").empty());
}

TEST(Understanding, ItemsAndTheirThreads) {
  const Lines lines = {
      "# Understanding",
      "- [U-PAY-1] Refunds are weekly | response: agree | impact: high",
      "  - v1 (AI)",
      "",
      "    - What it means: weekly",
      "  - [U-PAY-9] indented item line",
      "- [U-PAY-2] Second",
      "A plain paragraph",
      "  - v1 (AI)",
      "* [U-3] Third",
  };
  auto items = parseUnderstanding(lines);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].ID, "U-PAY-1");
  EXPECT_EQ(items[0].Text, "Refunds are weekly");
  EXPECT_EQ(items[0].Fields, (Fields{{"impact", "high"}, {"response", "agree"}}));
  EXPECT_EQ(items[0].Thread, (Lines{"  - v1 (AI)", "    - What it means: weekly",
                                    "  - [U-PAY-9] indented item line"}));
  EXPECT_EQ(items[1].ID, "U-PAY-2");
  EXPECT_TRUE(items[1].Thread.empty());  // the paragraph ended it
  EXPECT_EQ(items[2].ID, "U-3");
}

TEST(Understanding, ThreadEntries) {
  UnderstandingItem item;
  item.Thread = {
      "  - v1 (AI) first draft",
      "    - What it means: weekly: every Monday",
      "    - Why: finance",
      "  - comment (Ana, 2025-03-02): Looks Right",
      "    - Stray: part after a comment",
      "  - v2 (AI)",
      "  - answer(Smith, J., 2025-01-09): Agree",
      "  - comment(Bo): no day",
      "  - ANSWER (Cy, later): Amend",
      "  - something else",
  };
  auto e = item.Entries();
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].Version, 1);
  ASSERT_EQ(e[0].Parts.size(), 2u);
  EXPECT_EQ(e[0].Parts[0].Label, "What it means");
  EXPECT_EQ(e[0].Parts[0].Text, "weekly: every Monday");
  EXPECT_EQ(e[0].Parts[1].Label, "Why");
  EXPECT_EQ(e[1].Who, "Ana");
  EXPECT_EQ(e[1].Date, "2025-03-02");
  EXPECT_EQ(e[1].Text, "Looks Right");
  EXPECT_FALSE(e[1].Answer);
  EXPECT_EQ(e[2].Version, 2);
  EXPECT_TRUE(e[2].Parts.empty());
  EXPECT_TRUE(e[3].Answer);
  EXPECT_EQ(e[3].Who, "Smith, J.");
  EXPECT_EQ(e[3].Date, "2025-01-09");
  EXPECT_EQ(e[3].Text, "agree");
  EXPECT_EQ(e[4].Who, "Bo");
  EXPECT_EQ(e[4].Date, "");
  EXPECT_EQ(e[5].Who, "Cy");
  EXPECT_EQ(e[5].Date, "later");
  EXPECT_EQ(e[5].Text, "amend");
}

TEST(Understanding, Unsettled) {
  struct Case {
    const char* name;
    Fields fields;
    Lines thread;
    std::string message;
    bool malformed;
  } cases[] = {
      {"bad response", {{"response", "Maybe"}}, {},
       "has response \"Maybe\", which is not agree, amend, rethink, disagree or open", true},
      {"disagree without reason", {{"response", "disagree"}, {"reason", " "}}, {},
       "is disagreed without a reason", true},
      {"disagree with reason", {{"response", "disagree"}, {"reason", "wrong"}}, {},
       "is high-impact and disagree", false},
      {"empty version", {{"response", "agree"}, {"version", ""}}, {},
       "has version \"\", which is not a positive whole number", true},
      {"padded version", {{"response", "agree"}, {"version", "02"}}, {},
       "has version \"02\", which is not a positive whole number", true},
      {"signed version", {{"response", "agree"}, {"version", "+1"}}, {},
       "has version \"+1\", which is not a positive whole number", true},
      {"zero version", {{"response", "agree"}, {"version", "0"}}, {},
       "has version \"0\", which is not a positive whole number", true},
      {"huge version", {{"response", "agree"}, {"version", "99999999999999999999"}}, {},
       "has version \"99999999999999999999\", which is not a positive whole number", true},
      {"version the thread lacks", {{"response", "agree"}, {"version", "2"}}, {"  - v1 (AI)"},
       "answers version 2, which its thread does not hold", true},
      {"open by default", {}, {}, "is high-impact and open", false},
      {"rethink", {{"response", "Rethink"}}, {}, "is high-impact and rethink", false},
      {"older version", {{"response", "Agree"}}, {"  - v1 (AI)", "  - v2 (AI)"},
       "is high-impact and answers version 1, but version 2 is the latest", false},
      {"latest is the last line", {{"response", "agree"}, {"version", "2"}},
       {"  - v1 (AI)", "  - v3 (AI)", "  - v2 (AI)"}, "", false},
      {"pending comment", {{"response", "agree"}, {"version", "2"}},
       {"  - v2 (AI)", "  - comment(Ana): why?"},
       "is high-impact and has a comment after version 2", false},
      {"comment answered", {{"response", "agree"}, {"version", "2"}},
       {"  - v2 (AI)", "  - comment(Ana): why?", "  - answer(Ana): agree"}, "", false},
      {"settled without thread", {{"response", "amend"}}, {}, "", false},
  };
  for (const Case& c : cases) {
    UnderstandingItem item;
    item.ID = "U-1";
    item.Fields = c.fields;
    item.Thread = c.thread;
    Unsettlement u = item.Unsettled();
    EXPECT_EQ(u.message, c.message) << c.name;
    EXPECT_EQ(u.malformed, c.malformed) << c.name;
  }
}

TEST(Latin1, ABrokenByteDoesNotHideAFindingOrItem) {
  auto f = parseFindingLine("- [F-PAY-3] Caf\xe9 | evidence: n\xff | status: confirmed");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->Malformed);
  EXPECT_EQ(f->Claim, "Caf\xe9");
  EXPECT_EQ(f->Evidence, "n\xff");
  auto items = parseUnderstanding({"- [U-1] \xc3(", "  - comment (\xe9, 2025-01-02): ok"});
  ASSERT_EQ(items.size(), 1u);
  auto e = items[0].Entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Who, "\xe9");
}

}  // namespace
}  // namespace vexa::records
