// Understanding items, mocks, raised decisions, the landscape and the shared text functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/companion/specify/tests/fixture.h"
#include "internal/companion/specify/topic_views.h"
#include "internal/companion/specify/views_json.h"

namespace vexa::companion::specify {
namespace {

using ::testing::ElementsAre;

TEST(TextFunctions, SplitCleanJoinAndRefs) {
  EXPECT_THAT(splitList(" a ,, b ,  ", ","), ElementsAre("a", "b"));
  EXPECT_TRUE(splitList("", ",").empty());
  EXPECT_EQ(leadingNumber(" +2 (latest)", 1), 2);
  EXPECT_EQ(leadingNumber("v2", 1), 1);
  EXPECT_EQ(leadingNumber("99999999999999999999", 1), 1);
  EXPECT_EQ(cleanHeading(" Related Topics *(required, or none)*"), "Related Topics");
  EXPECT_EQ(joinText({"  one", "", "<!-- hidden", "inner", "-->", " two "}), "one inner --> two");
  EXPECT_EQ(withoutRefs("fast (F-1),  see F-2 ", {"F-1", "F-2"}), "fast (), see");
  auto rows = tableRows({"| A | B |", "|---|:-:|", "text", "|  |  |", "| 1 | 2 |"});
  EXPECT_THAT(rows.heading, ElementsAre("A", "B"));
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_THAT(rows.rows[0], ElementsAre("1", "2"));
}

TEST(UnderstandingView, StatesFollowResponseThreadAndVersion) {
  struct Case {
    const char* name;
    records::Fields fields;
    records::Lines thread;
    std::string state;
    bool needsYou;
    int64_t latest;
  } cases[] = {
      {"no fields", {}, {}, "open", true, 1},
      {"agree at 1, restated 2", {{"response", "agree"}}, {"  - v2 (AI)"}, "outdated", true, 2},
      {"ends in a comment", {{"response", "agree"}}, {"  - comment (Ana, 2025-01-02): why?"}, "commented",
       true, 1},
      {"comment answered", {{"response", "agree"}},
       {"  - comment (Ana, 2025-01-02): why?", "  - answer (Ana, 2025-01-03): agree"}, "agree", false, 1},
      {"rethink wins over a comment", {{"response", "ReThink"}}, {"  - comment (Ana): hm"}, "rethink", true, 1},
      {"disagree settled", {{"response", "disagree"}, {"reason", "no"}}, {}, "disagree", false, 1},
  };
  for (const Case& c : cases) {
    records::UnderstandingItem item;
    item.ID = "U-1";
    item.Text = "Refunds are weekly";
    item.Fields = c.fields;
    item.Thread = c.thread;
    UnderstandingView v = understandingView("billing", item);
    EXPECT_EQ(v.state, c.state) << c.name;
    EXPECT_EQ(v.needsYou, c.needsYou) << c.name;
    EXPECT_EQ(v.latest, c.latest) << c.name;
    EXPECT_EQ(v.impact, "normal") << c.name;
  }
}

TEST(UnderstandingView, RestatementPartsAndThreadJSON) {
  records::UnderstandingItem item;
  item.ID = "U-PAY-1";
  item.Text = "Weekly";
  item.Fields = {{"response", "agree"}, {"version", "2"}, {"covers", "F-1, F-2"}};
  item.Thread = {"  - v2 (AI)", "    - My Recommendation: monthly", "    - AN EXAMPLE: May",
                 "    - Other: dropped", "  - answer (Ana, 2025-01-03): agree"};
  UnderstandingView v = understandingView("", item);
  EXPECT_EQ(v.version, 2);
  EXPECT_EQ(v.state, "agree");
  EXPECT_EQ(JSONOf(v),
            R"({"id":"U-PAY-1","topic":"","text":"Weekly","impact":"normal","covers":["F-1","F-2"],)"
            R"("conflict":[],"response":"agree","version":2,"latest":2,"reason":"","by":"","date":"",)"
            R"("state":"agree","needsYou":false,"problem":"",)"
            R"("versions":[{"version":2,"default":{"mean":"","why":"","suggestion":"monthly"},)"
            R"("more":{"example":"May","wrong":""}}],)"
            R"("thread":[{"kind":"version","version":2},{"kind":"answer","who":"Ana","date":"2025-01-03","text":"agree"}]})");
}

TEST(UnderstandingView, MalformedRecordShowsAProblem) {
  records::UnderstandingItem item;
  item.ID = "U-1";
  item.Fields = {{"response", "maybe"}};
  EXPECT_EQ(understandingView("t", item).problem,
            "U-1 has response \"maybe\", which is not agree, amend, rethink, disagree or open");
}

class TopicFiles : public ProjectFolder {};

TEST_F(TopicFiles, MocksTakeApprovalsAndReviewsFromAnywhereInTheFile) {
  Write("discovery/billing/mocks/index.md",
        "- M-BIL-1 v1: changes-requested by Bo on 2025-02-01: too busy\n"
        "- [M-BIL-1] Checkout | kind: screen | file: checkout.html | version: 3 | shows: cart, pay |"
        " approval: Approved by Ana Lee on 2025-02-03\n"
        "- [M-BIL-2] Receipt | version: x\n"
        "- M-BIL-9 v1: approved by Bo on 2025-02-01\n");
  auto mocks = readMocks(dir_, "billing", Path("discovery/billing"));
  ASSERT_EQ(mocks.size(), 2u);
  EXPECT_EQ(JSONOf(mocks[0]),
            R"({"id":"M-BIL-1","topic":"billing","title":"Checkout","file":"discovery/billing/mocks/checkout.html",)"
            R"("kind":"screen","version":3,"shows":["cart","pay"],"approval":"approved","by":"Ana Lee",)"
            R"("date":"2025-02-03","needsYou":false,"specs":[],"history":[{"version":1,)"
            R"("decision":"changes-requested","by":"Bo","date":"2025-02-01","reason":"too busy"}]})");
  EXPECT_EQ(mocks[1].version, 1);
  EXPECT_EQ(mocks[1].approval, "pending");
  EXPECT_TRUE(mocks[1].needsYou);
  EXPECT_TRUE(mocks[1].history.empty());
}

TEST_F(TopicFiles, DecisionsAreReadOnlyInTheirSection) {
  Write("discovery/understanding.md",
        "- D-9: outside | status: decided 2025-01-01\n"
        "## Decisions raised\n"
        "- D-1: Which storage? | recommendation: journal | owner: architect | decision: journal |"
        " status: Decided on 2024-05-02 | findings: F-1, F-2\n"
        "- D-2: Keep it? | status: dropped later\n"
        "- D-3: Open one | status: pending\n"
        "## Next\n- D-4: after\n");
  auto ds = readRaisedDecisions(dir_, "", Path("discovery"));
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_EQ(JSONOf(ds[0]),
            R"({"id":"D-1","question":"Which storage?","recommendation":"journal","answer":"journal",)"
            R"("owner":"architect","status":"decided","date":"2024-05-02","findings":["F-1","F-2"],)"
            R"("source":"discovery/understanding.md"})");
  EXPECT_EQ(ds[1].status, "dropped");
  EXPECT_EQ(ds[2].status, "open");
  EXPECT_EQ(decisionStatus("decided").day, "");
}

TEST_F(TopicFiles, LandscapeReadsItsSections) {
  EXPECT_EQ(JSONOf(readLandscape(Path("discovery/x/landscape.md"))), "null");
  Write("discovery/x/landscape.md",
        "## Question being compared\nWhich engine?\n<!-- note -->\n"
        "## Options\n| Option | Kind | Who | Findings |\n|---|---|---|---|\n| O-1 Postgres | db | us | F-1, F-2 |\n"
        "| O-2 |\n| not an option | x |\n"
        "## Dimensions\n- L-1 Cost: money matters\n- L-2 Speed\n"
        "## Comparison\n| | L-1 Cost | Notes |\n|---|---|---|\n| O-1 Postgres | cheap (F-1) | fine | extra |\n| O-2 |\n"
        "## Unknowns\n- Licence? | ask: legal | next rung: read\n- Scale? | next rung: probe\n");
  EXPECT_EQ(JSONOf(readLandscape(Path("discovery/x/landscape.md"))),
            R"({"question":"Which engine?","options":[{"id":"O-1","name":"Postgres","kind":"db","who":"us",)"
            R"("findings":["F-1","F-2"]},{"id":"O-2","name":"","kind":"","who":"","findings":[]}],)"
            R"("dimensions":[{"id":"L-1","name":"Cost","why":"money matters"},{"id":"L-2","name":"Speed","why":""}],)"
            R"j("rows":[{"option":"O-1","name":"Postgres","cells":[{"dimension":"L-1","value":"cheap ()","findings":["F-1"]},)j"
            R"({"dimension":"Notes","value":"fine","findings":[]}]},{"option":"O-2","name":"","cells":[)"
            R"({"dimension":"L-1","value":"","findings":[]},{"dimension":"Notes","value":"","findings":[]}]}],)"
            R"("unknowns":[{"text":"Licence?","next":"legal"},{"text":"Scale?","next":"probe"}]})");
  Write("discovery/x/landscape.md", "nothing here\n");
  EXPECT_EQ(JSONOf(readLandscape(Path("discovery/x/landscape.md"))),
            R"({"question":"","options":[],"dimensions":[],"rows":[],"unknowns":[]})");
}

}  // namespace
}  // namespace vexa::companion::specify
