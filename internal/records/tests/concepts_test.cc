// Concept files, visual blocks, concept sets and the story's figures.
#include "internal/records/concepts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "internal/records/tests/temp_folder.h"

namespace vexa::records {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The problems of a visual block given as "key: value" lines.
std::vector<std::string> visualProblems(const Lines& lines) { return parseVisual(lines).problems; }

TEST(ParseConcepts, HeadingsFactsFindingsAndBlocks) {
  const Lines lines = {
      "# Concepts",
      "- **Ignored**: before the first concept",
      "### C-PAY-1: Refund ",
      "- **Meaning**: money back",
      "- [F-1] Refunds exist | evidence: e | status: confirmed",
      "- [F-2] Half | status: confirmed",
      "```visual",
      "kind: flow",
      "title: Refund",
      "step: Ask",
      "step: Pay",
      "```",
      "```visual",
      "kind: nonsense",
      "```",
      "#### C-PAY-2: Level four",
      "- **After**: ignored, the level 4 heading closed the concept",
      "### C-3: Order",
      "- [F-3] a | evidence: e | status: confirmed",
      "## Notes",
      "- **Note**: ignored",
  };
  auto concepts = parseConcepts(lines);
  ASSERT_EQ(concepts.size(), 2u);
  const Concept& refund = concepts[0];
  EXPECT_EQ(refund.ID, "C-PAY-1");
  EXPECT_EQ(refund.Name, "Refund");
  ASSERT_EQ(refund.Facts.size(), 1u);
  EXPECT_EQ(refund.Facts[0].Label, "Meaning");
  EXPECT_EQ(refund.Facts[0].Text, "money back");
  ASSERT_EQ(refund.Findings.size(), 2u);
  EXPECT_TRUE(refund.Findings[1].Malformed);
  EXPECT_FALSE(refund.Confirmed);
  ASSERT_TRUE(refund.Visual);
  EXPECT_EQ(refund.Visual->Kind, "flow");  // the second block is not parsed
  EXPECT_EQ(refund.Visual->Lines.size(), 2u);
  EXPECT_THAT(refund.Problems, ElementsAre("more than one visual block"));

  const Concept& order = concepts[1];
  EXPECT_EQ(order.ID, "C-3");
  EXPECT_TRUE(order.Confirmed);
  EXPECT_FALSE(order.Visual);
  EXPECT_TRUE(order.Facts.empty());
}

TEST(ParseConcepts, ConfirmedNeedsEveryFindingConfirmed) {
  auto concepts = parseConcepts({"### C-1: A", "- [F-1] a | evidence: e | status: confirmed",
                                 "- [F-2] b | evidence: e | status: observed", "### C-2: B"});
  ASSERT_EQ(concepts.size(), 2u);
  EXPECT_FALSE(concepts[0].Confirmed);
  EXPECT_FALSE(concepts[1].Confirmed);  // no findings at all
}

TEST(ParseConcepts, UnclosedBlockSwallowsTheRest) {
  auto concepts = parseConcepts(
      {"### C-1: A", "```visual", "kind: flow", "## Heading", "### C-2: B", "- **F**: x"});
  ASSERT_EQ(concepts.size(), 1u);
  EXPECT_THAT(concepts[0].Problems, ElementsAre("the visual block is not closed"));
  ASSERT_TRUE(concepts[0].Visual);
  EXPECT_EQ(concepts[0].Visual->Kind, "");
  EXPECT_TRUE(concepts[0].Visual->Lines.empty());
  EXPECT_TRUE(concepts[0].Facts.empty());
}

TEST(ParseVisual, LinesKindTitleAndFields) {
  ParsedVisual v = parseVisual({"  Kind: Flow ", "title: Checkout", "", "Step: Pay | card | x",
                                "step: Done", "title: Checkout 2"});
  EXPECT_THAT(v.problems, IsEmpty());
  EXPECT_EQ(v.visual.Kind, "flow");
  EXPECT_EQ(v.visual.Title, "Checkout 2");
  ASSERT_EQ(v.visual.Lines.size(), 2u);
  EXPECT_EQ(v.visual.Lines[0].Key, "step");
  EXPECT_EQ(v.visual.Lines[0].Value, "Pay");
  EXPECT_EQ(v.visual.Lines[0].Field, "card | x");
}

TEST(ParseVisual, Problems) {
  const std::string title61(61, 't');
  struct Case {
    const char* name;
    Lines lines;
    std::vector<std::string> problems;
  } cases[] = {
      {"not key value", {"just words", ": x", "kind:", "kind: flow", "title: T", "step: a",
                         "step: b"},
       {"line \"just words\" is not `key: value`", "line \": x\" is not `key: value`",
        "kind has an empty value"}},
      {"no kind", {"title: T"}, {"no kind line"}},
      {"unknown kind", {"kind: flowchart", "x: y"},
       {"kind \"flowchart\" is not relationship, flow, state, comparison or timeline"}},
      {"flow without steps", {"kind: flow", "title: Checkout"},
       {"0 step line(s), a flow visual takes 2 to 4"}},
      {"no title, foreign key", {"kind: flow", "step: a", "step: b", "link: x"},
       {"no title line", "link is not a line a flow visual takes"}},
      {"long title", {"kind: flow", "title: " + title61, "step: a", "step: b"},
       {"the title is 61 characters, keep it to 60"}},
      {"sixty characters pass", {"kind: flow", "title: " + std::string(60, 't'), "step: a",
                                 "step: b"},
       {}},
      {"sixty characters counted, not bytes",
       {"kind: flow", "title: " + [] {
          std::string s;
          for (int i = 0; i < 60; ++i) s += "\u00e9";
          return s;
        }(), "step: a", "step: b"},
       {}},
      {"focus field forbidden", {"kind: relationship", "title: T", "focus: Order | new",
                                 "link: a"},
       {"focus \"Order\" has \"new\", which is not one of "}},
      {"field words", {"kind: state", "title: T", "state: New | Start", "state: Paid | END",
                       "move: New -> Paid"},
       {"state \"New\" has \"Start\", which is not one of focus, end"}},
      {"counts in key order", {"kind: comparison", "title: T", "before: a | gone"},
       {"before \"a\" has \"gone\", which is not one of dropped",
        "0 after line(s), a comparison visual takes 1 to 4"}},
      {"exactly one focus", {"kind: relationship", "title: T", "link: a", "focus: x",
                             "focus: y"},
       {"2 focus line(s), a relationship visual takes exactly 1"}},
      {"two now points", {"kind: timeline", "title: T", "point: a | NOW", "point: b | now"},
       {"2 points are marked now, at most one is"}},
      {"three now points", {"kind: timeline", "title: T", "point: a | NOW", "point: b | NOW",
                            "point: c | NOW"},
       {"3 points are marked now, at most one is",
        "3 accented lines (focus, new, now), a visual carries at most two"}},
  };
  for (const Case& c : cases) EXPECT_EQ(visualProblems(c.lines), c.problems) << c.name;
}

TEST(CheckMoves, ReturnMovesAndUnknownStates) {
  const Lines states = {"kind: state", "title: T", "state: New", "state: Paid", "state: Closed"};
  auto with = [&](std::initializer_list<std::string> moves) {
    Lines lines = states;
    lines.insert(lines.end(), moves);
    return visualProblems(lines);
  };
  EXPECT_THAT(with({"move: New -> Paid", "move: paid->closed", "move: Closed -> New"}),
              IsEmpty());
  EXPECT_THAT(with({"move: New -> Paid", "move: Paid -> Closed", "move: Closed -> New",
                    "move: Paid -> New"}),
              ElementsAre("2 moves do not go to the next state; the template draws one return "
                          "move"));
  EXPECT_THAT(with({"move: New to Paid"}),
              ElementsAre("move \"New to Paid\" needs the form `<from> -> <to>`"));
  EXPECT_THAT(with({"move: New -> Lost"}),
              ElementsAre("move \"New -> Lost\" names a state the visual does not list"));

  // A repeated state takes the number counted where it repeats: A=2, B=1, so A -> B returns.
  Visual v{"state", "T", {{"state", "A", ""}, {"state", "B", ""}, {"state", "a", ""},
                          {"move", "B -> A", ""}, {"move", "A -> B", ""}, {"move", "A -> A", ""}}};
  EXPECT_THAT(checkMoves(v), ElementsAre("2 moves do not go to the next state; the template "
                                         "draws one return move"));
}

TEST(CountRange, Texts) {
  EXPECT_EQ(countRange(1, 1), "exactly 1");
  EXPECT_EQ(countRange(2, 6), "2 to 6");
}

TEST(ConceptRefs, EveryPointerInFileOrder) {
  auto refs = parseConceptRefs({"- see: PAY/C-PAY-1 | shared", "* see:ORD/C-2", "- see: X/",
                                "  - see: PAY/C-PAY-1", "- See: A/C-1"});
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].Code, "PAY");
  EXPECT_EQ(refs[0].ID, "C-PAY-1");
  EXPECT_EQ(refs[1].Code, "ORD");
  EXPECT_EQ(refs[1].ID, "C-2");
  EXPECT_EQ(refs[2].ID, "C-PAY-1");
}

TEST(ReadConceptSets, ProjectLevelFirstThenTopicsInByteOrder) {
  TempFolder t;
  t.Write("discovery/concepts.md",
          "**Scope**: narrow\n- see: PAY/C-PAY-1 | shared\n### C-1: Shared\n");
  t.Write("discovery/pay/concepts.md", "### C-PAY-1: Refund\n");
  t.Write("discovery/pay/topic.md", "# Topic: Pay\n**Code**: PAY | **Status**: Open\n");
  t.Write("discovery/Zeta/concepts.md", "");
  t.Write("discovery/Zeta/topic.md", "**Code**: ZZ\n");
  t.Write("discovery/b-topic/concepts.md", "**Code**: BT\n**Scope**: billing\n");
  t.Write("discovery/nothing/notes.md", "no concepts here\n");
  t.Write("elsewhere/concepts.md", "### C-9: Outside\n");
  ASSERT_EQ(::symlink(t.Path("elsewhere").c_str(), t.Path("discovery/linked").c_str()), 0);

  auto sets = ReadConceptSets(t.dir());
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[0].Topic, "");
  EXPECT_EQ(sets[0].Code, "");
  EXPECT_EQ(sets[0].Scope, "project");
  EXPECT_EQ(sets[0].Status, "settled");
  ASSERT_EQ(sets[0].Shared.size(), 1u);
  EXPECT_EQ(sets[0].Concepts.size(), 1u);

  EXPECT_EQ(sets[1].Topic, "Zeta");  // byte order: capitals first
  EXPECT_EQ(sets[1].Code, "ZZ");
  EXPECT_TRUE(sets[1].Concepts.empty());

  EXPECT_EQ(sets[2].Topic, "b-topic");  // no topic.md: the header comes from concepts.md
  EXPECT_EQ(sets[2].Code, "BT");
  EXPECT_EQ(sets[2].Scope, "billing");

  EXPECT_EQ(sets[3].Topic, "pay");
  EXPECT_EQ(sets[3].Code, "PAY");
  EXPECT_EQ(sets[3].Status, "open");
  EXPECT_TRUE(sets[3].Shared.empty());
  ASSERT_EQ(sets[3].Concepts.size(), 1u);

  TempFolder empty;
  EXPECT_TRUE(ReadConceptSets(empty.dir()).empty());
}

TEST(ReadConceptSets, VisualProblemsReachTheConcepts) {
  TempFolder t;
  t.Write("discovery/pay/concepts.md",
          "**Code**: PAY\n"
          "### C-PAY-1: Checkout\n```visual\nkind: flow\ntitle: Checkout\n```\n"
          "### C-PAY-2: Rollout\n```visual\nkind: timeline\ntitle: Rollout\n"
          "point: a | NOW\npoint: b | NOW\npoint: c | NOW\n```\n");
  auto sets = ReadConceptSets(t.dir());
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].Concepts.size(), 2u);
  EXPECT_THAT(sets[0].Concepts[0].Problems,
              ElementsAre("0 step line(s), a flow visual takes 2 to 4"));
  EXPECT_THAT(sets[0].Concepts[1].Problems,
              ElementsAre("3 points are marked now, at most one is",
                          "3 accented lines (focus, new, now), a visual carries at most two"));
}

TEST(StoryPages, HTMLFilesWithoutComments) {
  TempFolder t;
  EXPECT_EQ(storyPages(t.dir()), std::nullopt);
  t.Write("docs/story/index.html",
          "<p data-concept=\"C-PAY-1\" data-kind=\"flow\"></p>\n<!-- old\n"
          "<p data-concept=\"C-PAY-2\" data-kind=\"flow\"></p> -->"
          "<p data-concept=\"C-PAY-1\"   data-kind=\"state\"></p>"
          "<p data-concept=\"C-3\" data-kind=\"Flow\"></p>"
          "<p data-concept=\"C-4\" data-kind=\"flow\"></p>");
  t.Write("docs/story/pay/Page.HTM", "x<!---->y");
  t.Write("docs/story/notes.txt", "not a page");
  t.Write("outside/secret.html", "outside");
  ASSERT_EQ(::symlink(t.Path("outside").c_str(), t.Path("docs/story/linked").c_str()), 0);
  ASSERT_EQ(::symlink(t.Path("outside/secret.html").c_str(),
                      t.Path("docs/story/file-link.html").c_str()), 0);

  auto pages = storyPages(t.dir());
  ASSERT_TRUE(pages);
  std::vector<std::string> paths;
  for (const auto& [path, page] : *pages) paths.push_back(path);
  EXPECT_THAT(paths, ElementsAre("docs/story/file-link.html", "docs/story/index.html",
                                 "docs/story/pay/Page.HTM"));
  EXPECT_EQ(pages->at("docs/story/pay/Page.HTM"), "xy");
  EXPECT_THAT(StoryFigures(pages->at("docs/story/index.html")), ElementsAre("C-PAY-1", "C-4"));

  TempFolder bare;
  bare.Write("docs/story/.keep", "");
  auto none = storyPages(bare.dir());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(StoryPages, NothingOutsideTheProjectIsRead) {
  TempFolder elsewhere;
  elsewhere.Write("secret.html", "<p data-concept=\"C-SECRET\" data-kind=\"flow\"></p>");
  elsewhere.Write("story/index.html", "outside story");

  // A page linked out of the project is passed over; one linked to a file inside is read.
  TempFolder project;
  project.Write("docs/story/index.html", "own");
  project.Write("docs/shared.html", "shared");
  ASSERT_EQ(::symlink(elsewhere.Path("secret.html").c_str(), project.Path("docs/story/out.html").c_str()), 0);
  ASSERT_EQ(::symlink("../shared.html", project.Path("docs/story/in.html").c_str()), 0);
  auto pages = storyPages(project.dir());
  ASSERT_TRUE(pages);
  std::vector<std::string> paths;
  for (const auto& [path, page] : *pages) paths.push_back(path);
  EXPECT_THAT(paths, ElementsAre("docs/story/in.html", "docs/story/index.html"));
  EXPECT_EQ(pages->at("docs/story/in.html"), "shared");

  // A docs folder, or a story folder, that is a link leading out: present, and no page read.
  for (const char* linked : {"docs", "docs/story"}) {
    SCOPED_TRACE(linked);
    TempFolder other;
    const bool wholeDocs = std::string(linked) == "docs";
    if (!wholeDocs) std::filesystem::create_directories(other.Path("docs"));
    const std::string target = wholeDocs ? elsewhere.dir() : elsewhere.Path("story");
    ASSERT_EQ(::symlink(target.c_str(), other.Path(linked).c_str()), 0);
    auto none = storyPages(other.dir());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
}

TEST(Latin1, ABrokenByteDoesNotHideAConcept) {
  auto concepts = parseConcepts({"### C-1: Caf\xe9", "- **Sens\xe9**: v\xff", "```visual",
                                 "kind: flow", "title: \xff", "step: a", "step: b", "```"});
  ASSERT_EQ(concepts.size(), 1u);
  EXPECT_EQ(concepts[0].Name, "Caf\xe9");
  ASSERT_EQ(concepts[0].Facts.size(), 1u);
  EXPECT_EQ(concepts[0].Facts[0].Text, "v\xff");
  EXPECT_THAT(concepts[0].Problems, IsEmpty());
}

}  // namespace
}  // namespace vexa::records
