// The Story checks over fixture discovery workspaces and Story pages.
#include "internal/exitconditions/story.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/exitconditions/tests/temp_project.h"

namespace vexa::exitconditions {
namespace {

class Story : public TempProject {};

// Three confirmed concepts of the topic PAY, each with a valid visual block.
const std::string kPayConcepts =
    "### C-PAY-1: Charge\n- [F-PAY-1] a | evidence: e | status: confirmed\n"
    "```visual\nkind: flow\ntitle: Charging\nstep: one\nstep: two\n```\n"
    "### C-PAY-2: Refund\n- [F-PAY-2] b | evidence: e | status: confirmed\n"
    "```visual\nkind: relationship\ntitle: Refunds\nfocus: refund\nlink: charge\n```\n"
    "### C-PAY-3: Payout\n- [F-PAY-3] c | evidence: e | status: confirmed\n"
    "```visual\nkind: state\ntitle: Payout\nstate: A\nstate: B\nmove: A -> B\n```\n";

TEST_F(Story, NotApplicableWithoutStoryDiscoveryOrConcepts) {
  Write("docs/story/index.html", "<p/>");
  for (auto audit : {auditStoryConceptsVisual, auditStoryCitesConfirmed}) {
    AuditAnswer a = audit(root_);
    EXPECT_EQ(a.status, "GREEN");
    EXPECT_EQ(a.detail, "not applicable: no discovery/ folder");
  }
  Write("discovery/notes.md", "");
  EXPECT_EQ(auditStoryConceptsVisual(root_).detail,
            "not applicable: no concepts.md under discovery/");
  std::filesystem::remove_all(root_ + "/docs/story");
  Write("docs/story", "a file");
  EXPECT_EQ(auditStoryCitesConfirmed(root_).detail, "not applicable: no docs/story/ folder");
}

TEST_F(Story, TopicHeaderTakesFirstValuesAndFirstWords) {
  TopicHeaderFields h = readTopicHeader(
      {"# Topic", "**Scope**: | **Code**: PAY team", "**Status**: Settled (May)", "**Scope**: topic",
       "## Goal", "**Status**: active"});
  EXPECT_EQ(h.scope, "topic");
  EXPECT_EQ(h.status, "settled");
  EXPECT_EQ(h.code, "PAY");
}

TEST_F(Story, ConceptSectionsAndFences) {
  std::vector<records::Concept> cs = parseConcepts(text::Split(
      "```visual\n### C-9: hidden in a fence\n```\n"
      "### C-1: One\n- [F-1] a | evidence: e | status: confirmed\n"
      "```\n### C-8: hidden in a plain fence\n```\n"
      "```visual\nkind: flow\ntitle: T\nstep: a\nstep: b\n```\n"
      "```visual\nkind: nonsense\n```\n"
      "## Other\n- [F-2] b | evidence: e | status: confirmed\n"
      "### C-2: Two\n- [F-3] c | evidence: e | status: inferred\n"
      "### C-3: Three\n```visual\nkind: flow\n",
      "\n"));
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].ID, "C-1");
  EXPECT_TRUE(cs[0].Confirmed);
  ASSERT_TRUE(cs[0].Visual);
  EXPECT_EQ(cs[0].Visual->Kind, "flow");
  EXPECT_EQ(cs[0].Problems, (std::vector<std::string>{"more than one visual block"}));
  EXPECT_EQ(cs[0].Findings.size(), 1u);
  EXPECT_FALSE(cs[1].Confirmed);
  EXPECT_EQ(cs[2].Problems, (std::vector<std::string>{"the visual block is not closed"}));
}

TEST_F(Story, VisualGrammar) {
  struct Case {
    std::string body;
    std::vector<std::string> problems;
  } cases[] = {
      {"Kind : Flow\ntitle: T\nstep: a\nstep: b", {}},
      {"kind: flow\ntitle: " + std::string(60, 'x') + "\nstep: a\nstep: b", {}},
      {"kind: flow\ntitle: " + std::string(61, 'x') + "\nstep: a\nstep: b",
       {"the title is 61 characters, keep it to 60"}},
      {"kind: relationship\ntitle: T\nfocus: a | big\nlink: b | anything",
       {"focus \"a\" has \"big\", which is not one of "}},
      {"kind: state\ntitle: T\nstate: A\nstate: B\nstate: C\nmove: A -> B\nmove: B -> C\nmove: C -> A",
       {}},
      {"kind: state\ntitle: T\nstate: A\nstate: B\nstate: C\nmove: A -> B\nmove: B -> C\nmove: C -> "
       "A\nmove: C -> B",
       {"2 moves do not go to the next state; the template draws one return move"}},
      {"kind: timeline\ntitle: T\npoint: a | now\npoint: b | NOW",
       {"2 points are marked now, at most one is"}},
      {"kind: comparison\ntitle: T\nbefore: a | new\nafter: b | new\nafter: c | new",
       {"before \"a\" has \"new\", which is not one of dropped",
        "3 accented lines (focus, new, now), a visual carries at most two"}},
      {"title: T\nno colon\nstep:", {"line \"no colon\" is not `key: value`", "step has an empty value",
                                     "no kind line"}},
  };
  for (const auto& c : cases) {
    auto cs = parseConcepts(text::Split("### C-1: x\n```visual\n" + c.body + "\n```", "\n"));
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0].Problems, c.problems) << c.body;
  }
}

TEST_F(Story, ConceptsAgainstTheirFigures) {
  Write("docs/story/index.html",
        "<figure data-concept=\"C-OTHER\" data-kind=\"flow\"></figure>"
        "<!-- <figure data-concept=\"C-PAY-2\" data-kind=\"relationship\"> -->");
  Write("docs/story/pay/index.html",
        "<figure data-concept=\"C-PAY-1\" data-kind=\"flow\"></figure>\n"
        "<figure data-concept=\"C-PAY-3\"\n data-kind=\"flow\"></figure>");
  Write("discovery/concepts.md", "# Concepts\n- see: PAY/C-PAY-2 | shared refund\n- see: PAY/C-7\n");
  Write("discovery/pay/topic.md",
        "# Topic: Payments\n**Code**: PAY | **Scope**: topic | **Status**: Settled (May)\n## Goal\n");
  Write("discovery/pay/concepts.md",
        kPayConcepts +
        "### C-PAY-4: Ledger\n- [F-PAY-4] d | evidence: e | status: inferred\n"
        "### C-PAY-5: Fees\n- [F-PAY-5] e | evidence: e | status: confirmed\n");
  Write("discovery/ship/topic.md", "**Code**: SHP | **Status**: active\n");
  Write("discovery/ship/concepts.md", "### C-SHP-1: x\n- [F-SHP-1] a | evidence: e | status: confirmed\n");

  AuditAnswer a = auditStoryConceptsVisual(root_);
  EXPECT_EQ(a.status, "RED");
  EXPECT_EQ(a.detail,
            "discovery/concepts.md refers to PAY/C-7, which no topic defines; discovery/pay C-PAY-2 "
            "is shared but does not appear in docs/story/; discovery/pay C-PAY-3 is drawn as flow "
            "in docs/story/pay/, but its visual block is state; and 1 more");

  // Drawn and valid: only what is examined counts.
  Write("discovery/concepts.md", "# Concepts\n- see: PAY/C-PAY-2\n");
  Write("docs/story/index.html", "<i data-concept=\"C-PAY-2\" data-kind=\"relationship\"></i>");
  Write("docs/story/pay/index.html",
        "<i data-concept=\"C-PAY-1\" data-kind=\"flow\"></i><i data-concept=\"C-PAY-3\" "
        "data-kind=\"flow\"></i><i data-concept=\"C-PAY-3\" data-kind=\"state\"></i>");
  Write("discovery/pay/concepts.md", kPayConcepts);
  AuditAnswer green = auditStoryConceptsVisual(root_);
  EXPECT_EQ(green.status, "GREEN");
  EXPECT_EQ(green.detail, "3 confirmed concept(s) drawn in the Story");
}

TEST_F(Story, ASettledTopicWithoutPagesIsSaidOnce) {
  Write("docs/story/deep/page.html", "<i data-concept=\"C-OPS-2\" data-kind=\"flow\"></i>");
  Write("discovery/ops/concepts.md",
        "**Code**: OPS\n\n### C-OPS-1: a\n- [F-OPS-1] a | evidence: e | status: confirmed\n"
        "```visual\nkind: flow\ntitle: " + std::string(61, 'y') + "\nstep: a\nstep: b\n```\n"
        "### C-OPS-2: b\n- [F-OPS-2] b | evidence: e | status: confirmed\n"
        "```visual\nkind: flow\ntitle: b\nstep: a\nstep: b\n```\n"
        "### C-OPS-3: c\n- [F-OPS-3] c | evidence: e | status: confirmed\n"
        "```visual\nkind: flow\ntitle: c\nstep: a\nstep: b\n```\n");
  AuditAnswer a = auditStoryConceptsVisual(root_);
  EXPECT_EQ(a.detail,
            "discovery/ops C-OPS-1's visual block: the title is 61 characters, keep it to 60; "
            "discovery/ops is settled but docs/story/ has no page");

  Write("discovery/ops/concepts.md", "### C-OPS-1: a\n- [F-OPS-1] a | evidence: e | status: observed\n");
  EXPECT_EQ(auditStoryConceptsVisual(root_).detail, "no confirmed concept in a settled topic");
}

TEST_F(Story, CitationsMustBeDefinedOnceWellFormedAndConfirmed) {
  Write("discovery/a.md",
        "- [F-1] a | evidence: e | status: confirmed\n"
        "- [F-2] b | evidence: e | status: inferred\n"
        "- [F-3] c | status: verified\n"
        "- [F-4] d | evidence: e | status: confirmed\n"
        "- [F-4] d again | evidence: e | status: confirmed\n");
  Write("docs/story/a.html", "F-2, F-1 and F-1 <!-- F-9 --> F-4");
  Write("docs/story/b/c.htm", "F-8 F-3");
  Write("docs/story/empty.html", "");
  AuditAnswer a = auditStoryCitesConfirmed(root_);
  EXPECT_EQ(a.status, "RED");
  EXPECT_EQ(a.detail,
            "docs/story/a.html cites F-2, which is inferred, not confirmed; docs/story/a.html cites "
            "F-4, which is defined more than once; docs/story/b/c.htm cites F-3, which is "
            "malformed: it needs a claim, an evidence source and a status of observed, inferred "
            "or confirmed; and 1 more");

  Write("docs/story/a.html", "F-1 F-1");
  Write("docs/story/b/c.htm", "");
  EXPECT_EQ(auditStoryCitesConfirmed(root_).detail,
            "1 citation(s) of confirmed findings across 3 page(s)");
  Write("docs/story/a.html", "<!-- F-1 -->");
  EXPECT_EQ(auditStoryCitesConfirmed(root_).detail, "the Story cites no finding");
}

}  // namespace
}  // namespace vexa::exitconditions
