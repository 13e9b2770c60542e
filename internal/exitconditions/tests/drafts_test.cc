// Draft findings from a recorded probe run, and their append to a topic document.
#include "internal/exitconditions/drafts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/discovery/runlog/record.h"
#include "internal/exitconditions/tests/temp_project.h"
#include "internal/records/findings.h"

namespace vexa::exitconditions {
namespace {

class Drafts : public TempProject {
 protected:
  // A run record as the runner writes it: `selected` ran, `failed` failed.
  void Record(const std::vector<std::string>& selected, const std::map<std::string, std::string>& failed = {}) {
    auto rec = discovery::runlog::NewRecord("sys", "study", selected, {}, "2026-01-01T00:00:00Z");
    rec.finished_at = "2026-01-01T00:01:00Z";
    rec.command = "vexa specify probes run";
    rec.failed = failed;
    ASSERT_TRUE(discovery::runlog::WriteRecord(root_, rec).ok());
  }
  void Topic(const std::string& name, const std::string& code) {
    Write("discovery/" + name + "/topic.md", "# Topic: x\n**Code**: " + code + " | **Status**: active\n\n## Goal\n");
  }
};

TEST_F(Drafts, TopicCodeChecksNameAndHeader) {
  Topic("pay", "PAY");
  Topic("low", "pay");
  struct Case {
    std::string topic, code, err;
  } cases[] = {
      {"", "", ""},
      {"pay", "PAY", ""},
      {"Pay", "", "\"Pay\" is not a topic name"},
      {"pay_x", "", "\"pay_x\" is not a topic name"},
      {"none", "", "no topic \"none\": discovery/none/topic.md does not exist"},
      {"low", "", "discovery/low/topic.md has no Code"},
  };
  for (const auto& c : cases) {
    auto got = topicCode(root_, c.topic);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.topic << ": " << got.error().message();
      EXPECT_EQ(*got, c.code);
    } else {
      ASSERT_FALSE(got.ok()) << c.topic;
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST_F(Drafts, SurfaceCountsAndGapsInKindOrder) {
  auto [drafts, questions] = draftsFromResult(
      "surface", ".vexa/discovery/surface.json",
      R"({"ecosystems":["java"],"elements":null,"counts":{"widget":2,"table":0,"route":3},)"
      R"j("gaps":["java: 2 files | not read\n(first: A.java)"]})j");
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[0].line("F-1"),
            "- [F-1] The system declares 3 HTTP routes | evidence: .vexa/discovery/surface.json | "
            "status: observed | rung: exercised: surface");
  EXPECT_EQ(drafts[1].Claim, "The system declares 2 widget elements");
  EXPECT_EQ(questions, (std::vector<std::string>{
                           "- What does the system declare in the part the surface probe could "
                           "not read (java: 2 files / not read (first: A.java))? | next rung: docs"}));
  EXPECT_TRUE(draftsFromResult("surface", "p", "{\"counts\":[]}").first.empty());
  EXPECT_TRUE(draftsFromResult("surface", "p", "not json").first.empty());
}

TEST_F(Drafts, ProbeFindingsFlattenedIntoWellFormedLines) {
  auto [drafts, questions] = draftsFromResult(
      "http", ".vexa/discovery/http.json",
      R"({"version":1,"probe":"http","extra":true,"findings":[)"
      R"({"element":"GET /a|b","says":"answers\n200 | twice"},{"says":"  "},{"says":"plain"}]})");
  EXPECT_TRUE(questions.empty());
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[0].Claim, "GET /a/b: answers 200 / twice");
  EXPECT_EQ(drafts[0].Evidence, ".vexa/discovery/http.json#GET /a/b");
  EXPECT_EQ(drafts[1].Evidence, ".vexa/discovery/http.json");
  auto parsed = records::parseFindingLine(drafts[0].line("F-PAY-1"));
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->Malformed);
  EXPECT_EQ(parsed->Status, "observed");
  EXPECT_EQ(parsed->Claim, drafts[0].Claim);
}

TEST_F(Drafts, NumberedAfterTheTopicsHighestAndKnownClaimsLeftOut) {
  Topic("pay", "PAY");
  Write("discovery/pay/research.md",
        "- [F-PAY-7] Old | evidence: e | status: confirmed\n"
        "- [F-99] Project level | evidence: e | status: observed\n");
  Write("discovery/other.md",
        "- [F-PAY-12] plain | evidence: .vexa/discovery/http.json | status: inferred\n");
  Record({"surface", "http", "broken", "missing"}, {{"broken", "exit 2"}});
  Write(".vexa/discovery/surface.json", R"({"counts":{"route":1},"gaps":["sql"]})");
  Write(".vexa/discovery/http.json", R"({"findings":[{"says":"plain"},{"says":"new"}]})");
  Write(".vexa/discovery/broken.json", R"({"findings":[{"says":"never"}]})");

  auto got = DraftFindings(root_, "pay");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->findings,
            (std::vector<std::string>{
                "- [F-PAY-13] The system declares 1 HTTP routes | evidence: "
                ".vexa/discovery/surface.json | status: observed | rung: exercised: surface",
                "- [F-PAY-14] new | evidence: .vexa/discovery/http.json | status: observed | rung: "
                "exercised: http"}));
  EXPECT_EQ(got->questions.size(), 1u);

  auto project = DraftFindings(root_, "");
  ASSERT_TRUE(project.ok());
  EXPECT_TRUE(project->findings[0].starts_with("- [F-100] ")) << project->findings[0];
}

TEST_F(Drafts, NoRunRecordIsAnError) {
  auto got = DraftFindings(root_, "");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "no probe run is recorded at .vexa/discovery/run.json; run `vexa specify probes run` "
            "first");
}

TEST_F(Drafts, AppendAddsSectionsAtTheEndOnce) {
  Topic("pay", "PAY");
  Write("discovery/pay/research.md", "# Research\nlast line");
  const std::vector<std::string> findings = {"- [F-PAY-13] a | evidence: e | status: observed | rung: exercised: x"};
  const std::vector<std::string> questions = {"- Q1? | next rung: docs", "- Q2? | next rung: docs"};

  auto path = AppendDrafts(root_, "pay", "research", findings, questions);
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, root_ + "/discovery/pay/research.md");
  const std::string once = Read("discovery/pay/research.md");
  EXPECT_EQ(once,
            "# Research\nlast line\n\n## Draft Findings\n\n" + findings[0] +
                "\n\n## Draft Unknowns\n\n- Q1? | next rung: docs\n- Q2? | next rung: docs\n");

  // The questions are there already and no finding is new: nothing is written.
  ASSERT_TRUE(AppendDrafts(root_, "pay", "research", {}, questions).ok());
  EXPECT_EQ(Read("discovery/pay/research.md"), once);

  // A new document at the project level starts without a blank line.
  auto top = AppendDrafts(root_, "", "behaviour", {}, {"- Q3? | next rung: docs"});
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(Read("discovery/behaviour.md"), "## Draft Unknowns\n\n- Q3? | next rung: docs\n");
}

TEST_F(Drafts, AppendWithTheFindingsOfOneRunTwiceAddsNothingNew) {
  Topic("pay", "PAY");
  Write("discovery/pay/research.md", "- [F-PAY-7] a | evidence: e | status: observed\n");
  Record({"http"});
  Write(".vexa/discovery/http.json", R"({"findings":[{"says":"one"}]})");
  auto first = DraftFindings(root_, "pay");
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->findings.size(), 1u);
  ASSERT_TRUE(AppendDrafts(root_, "pay", "research", first->findings, first->questions).ok());
  auto second = DraftFindings(root_, "pay");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->findings.empty());
}

TEST_F(Drafts, AppendRefusesOtherDocumentsAndLinks) {
  Topic("pay", "PAY");
  auto bad = AppendDrafts(root_, "pay", "notes", {"x"}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "drafts go to research, system-map or behaviour, not \"notes\"");

  Write("outside.md", "kept\n");
  std::filesystem::create_symlink(root_ + "/outside.md", root_ + "/discovery/pay/system-map.md");
  auto linked = AppendDrafts(root_, "pay", "system-map", {"- [F-PAY-1] x"}, {});
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message(),
            "discovery/pay/system-map.md is a link; drafts go only to plain files in the project");
  EXPECT_EQ(Read("outside.md"), "kept\n");

  std::filesystem::create_directories(root_ + "/elsewhere/pay");
  Write("elsewhere/pay/topic.md", "**Code**: PAY\n");
  std::filesystem::remove_all(root_ + "/discovery");
  std::filesystem::create_directory_symlink(root_ + "/elsewhere", root_ + "/discovery");
  auto folder = AppendDrafts(root_, "pay", "research", {"- [F-PAY-1] x"}, {});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(),
            "discovery is a link; drafts go only to plain files in the project");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/elsewhere/pay/research.md"));
}

}  // namespace
}  // namespace vexa::exitconditions
