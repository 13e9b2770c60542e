// The workspace loader, topic cards, gates and the topic list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/summary.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/companion/specify/views_json.h"
#include "internal/exitconditions/record_mocks.h"

namespace vexa::companion::specify {
namespace {

using ::testing::ElementsAre;

// Installs a fake answer of the idea records for one test.
class FakeRecordMocks {
 public:
  explicit FakeRecordMocks(exitconditions::TopicMocksResult answer) {
    exitconditions::SetRecordMocks([answer](const std::string&) { return answer; });
  }
  ~FakeRecordMocks() { exitconditions::SetRecordMocks({}); }
};

class Workspace : public ProjectFolder {
 protected:
  DiscoveryData Load() {
    auto d = loadDiscovery(dir_);
    EXPECT_TRUE(d.ok()) << d.error().message();
    return d.ok() ? std::move(d).value() : DiscoveryData{};
  }
};

TEST_F(Workspace, MissingDiscoveryLoadsEmpty) {
  DiscoveryData d = Load();
  EXPECT_TRUE(d.topics.empty());
  EXPECT_TRUE(d.findings.empty());
  EXPECT_EQ(d.project.id, "");
  EXPECT_EQ(d.project.dir, Path("discovery"));
  EXPECT_TRUE(d.project.items.empty());
  EXPECT_FALSE(d.hasDiscovery());
}

TEST_F(Workspace, SpecsThatCannotBeListedAreTheOnlyError) {
  Write("discovery/billing/topic.md", "# Topic: Billing\n");
  Write("discovery/billing/research.md", "\xff\xfe broken \n");
  Write("specs", "not a folder");
  auto d = loadDiscovery(dir_);
  ASSERT_FALSE(d.ok());
}

TEST_F(Workspace, TopicsHeadersCodesAndStages) {
  Write("discovery/billing/topic.md",
        "# Topic: Billing\n\n**Code**: BIL | **Status**: Settled\n**Scope**: payments\n\n"
        "## Where It Stands\nStarted.\n<!-- hidden -->\n  Going.\n## Files\n");
  Write("discovery/claims/topic.md", "**Code**: CLM\n");
  Write("discovery/claims/understanding.md", "");
  Write("discovery/dup/topic.md", "**Code**: CLM\n");
  std::filesystem::create_directories(Path("discovery/dup/research.md"));  // a folder counts for nothing
  Write("discovery/notopic/notes.md", "");
  Write("discovery/loose.md", "");
  std::filesystem::create_directories(Path("outside"));
  Write("outside/topic.md", "**Code**: OUT\n");
  Write("outside/research.md", "- [F-OUT-1] Behind a link | evidence: e | status: observed\n");
  std::filesystem::create_directory_symlink(Path("outside"), Path("discovery/linked"));

  DiscoveryData d = Load();
  ASSERT_EQ(d.topics.size(), 3u);
  EXPECT_EQ(d.topics[0].id, "billing");
  EXPECT_EQ(d.topics[0].header.Status, "settled");
  EXPECT_EQ(d.topics[0].where, "Started. Going.");
  EXPECT_EQ(d.topics[1].header.Title, "claims");
  ASSERT_NE(d.topicByCode("CLM"), nullptr);
  EXPECT_EQ(d.topicByCode("CLM")->id, "dup");
  EXPECT_EQ(d.topic("linked"), nullptr);
  EXPECT_TRUE(d.findings.empty());
  EXPECT_TRUE(d.hasDiscovery());

  struct Want {
    const char* topic;
    std::string_view stage;
    int index;
  } wants[] = {{"billing", "settled", 5}, {"claims", "understanding", 4}, {"dup", "research", 0}};
  for (const Want& w : wants) {
    TopicStage s = d.topicStage(*d.topic(w.topic));
    EXPECT_EQ(s.name, w.stage) << w.topic;
    EXPECT_EQ(s.index, w.index) << w.topic;
  }
}

TEST_F(Workspace, FindingsKeepTheByteFirstFileAndSkipAttachedFiles) {
  Write("discovery/claims/topic.md", "**Code**: CLM\n");
  Write("discovery/claims/a.md",
        "- [F-CLM-3] First | evidence: S-CLM-1 | status: confirmed\n"
        "## Related Topics *(required, or none)*\n### Sub part *(note)* \n"
        "- [F-CLM-10] Ten | evidence: S-CLM-1; ; interview | status: Inferred | rung: 2\n"
        "## Next\n- [F-CLM-2] Two | evidence: S-CLM-1 | status: observed\n- [F-CLM-4] Broken\n");
  Write("discovery/claims/b.md", "- [F-CLM-3] Second | evidence: e | status: observed\n");
  Write("discovery/claims/materials/x.md", "- [F-CLM-99] Hidden | evidence: e | status: observed\n");
  Write("discovery/claims/deeper/materials/y.MD", "- [F-CLM-5] Deeper | evidence: e | status: observed\n");
  Write("discovery/claims/materials.md", "- [S-CLM-1] Brief | kind: person\n- [S-CLM-2] Other | kind: person\n");
  Write("discovery/notopic/notes.md", "- [F-1] Project level | evidence: e | status: observed\n");

  DiscoveryData d = Load();
  EXPECT_EQ(d.findings.count("F-CLM-99"), 0u);
  const FindingView& first = d.findings.at("F-CLM-3");
  EXPECT_EQ(first.claim, "First");
  EXPECT_TRUE(first.duplicate);
  EXPECT_EQ(first.file, "a.md");
  EXPECT_EQ(JSONOf(d.findings.at("F-CLM-10")),
            R"({"id":"F-CLM-10","topic":"claims","claim":"Ten","evidence":["S-CLM-1","interview"],)"
            R"("status":"inferred","rung":"2","file":"a.md","section":"Related Topics","group":"Sub part",)"
            R"("malformed":false,"duplicate":false,"citedBy":[]})");
  EXPECT_EQ(d.findings.at("F-CLM-2").group, "");
  EXPECT_TRUE(d.findings.at("F-CLM-4").malformed);
  EXPECT_EQ(d.findings.at("F-CLM-5").file, "deeper/materials/y.MD");
  const TopicData& claims = *d.topic("claims");
  EXPECT_THAT(claims.findings, ElementsAre("F-CLM-2", "F-CLM-3", "F-CLM-4", "F-CLM-5", "F-CLM-10"));
  EXPECT_THAT(d.project.findings, ElementsAre("F-1"));
  EXPECT_EQ(d.findings.at("F-1").file, "notopic/notes.md");
  EXPECT_EQ(d.findings.at("F-1").topic, "");

  ASSERT_EQ(claims.inputs.materials.size(), 2u);
  EXPECT_THAT(claims.inputs.materials[0].citedBy, ElementsAre("F-CLM-2", "F-CLM-3", "F-CLM-10"));
  EXPECT_TRUE(claims.inputs.materials[1].citedBy.empty());
}

TEST_F(Workspace, SpecsLinkFindingsAndTheFirstMockFound) {
  Write("discovery/mocks/index.md", "- [M-CLM-1] Project copy\n");
  Write("discovery/claims/topic.md", "**Code**: CLM\n");
  Write("discovery/claims/mocks/index.md", "- [M-CLM-1] Claims copy\n- [M-CLM-2] Only here\n");
  Write("discovery/claims/research.md", "- [F-CLM-2] Two | evidence: e | status: observed\n");
  Write("specs/001-claims/spec.md",
        "- **FR-001**: Uses F-CLM-2 and F-404\n- **FR-002**: Also F-CLM-2\n");
  Write("specs/001-claims/plan.md",
        "## Review gates\n| Gate | Before | What | Artifact | Approver | Kind |\n|---|---|---|---|---|---|\n"
        "| G-1 | 1 | a | M-CLM-1, M-CLM-2 | po | review |\n");
  DiscoveryData d = Load();
  ASSERT_EQ(d.findings.at("F-CLM-2").citedBy.size(), 2u);
  EXPECT_EQ(d.findings.at("F-CLM-2").citedBy[1].requirement, "FR-002");
  EXPECT_THAT(d.project.mocks[0]->specs, ElementsAre("001-claims"));
  const TopicData& claims = *d.topic("claims");
  EXPECT_TRUE(claims.mocks[0]->specs.empty());
  EXPECT_THAT(claims.mocks[1]->specs, ElementsAre("001-claims"));

  TopicSummary s = summary(d, claims);
  EXPECT_EQ(s.counts.mocksPending, 2);
  EXPECT_EQ(s.counts.needsYou, 1);  // the mock a spec names waits in that spec, not here
}

TEST_F(Workspace, RecordMocksDecideApprovals) {
  Write("discovery/claims/topic.md", "**Code**: CLM\n");
  Write("discovery/claims/mocks/index.md",
        "- [M-CLM-1] A | approval: approved by Ana on 2025-01-01\n- [M-CLM-2] B\n");
  Write("discovery/held/topic.md", "**Code**: HLD\n");
  Write("discovery/held/mocks/index.md", "- [M-HLD-1] C\n");
  Write("discovery/unread/topic.md", "**Code**: UNR\n");
  Write("discovery/unread/mocks/index.md", "- [M-UNR-1] D\n");
  Write("discovery/free/topic.md", "**Code**: FRE\n");
  Write("discovery/free/mocks/index.md", "- [M-FRE-1] E | approval: approved by Ana on 2025-01-01\n");

  exitconditions::TopicMocksResult answer;
  answer.byTopic["claims"] = {{"I-1", "checkout", "waits on a person", false},
                              {"I-2", "receipt", "was sent back", true}};
  answer.byTopic["held"] = {{"I-3", "cart", "waits on a person", false}};
  answer.byTopic["unread"] = {{"I-4", "cart", "waits on a person", false},
                              {"I-5", "", "the idea record I-5 cannot be read", false}};
  answer.unread = {"idea I-9 cannot be read"};
  FakeRecordMocks fake(answer);
  DiscoveryData d = Load();

  const TopicData& claims = *d.topic("claims");
  for (const auto& m : claims.mocks) {
    EXPECT_EQ(m->approval, "changes-requested");
    EXPECT_EQ(m->by, "");
    EXPECT_EQ(m->date, "");
    EXPECT_FALSE(m->needsYou);
  }
  EXPECT_EQ(d.topic("held")->mocks[0]->approval, "pending");
  EXPECT_TRUE(d.topic("held")->mocks[0]->needsYou);
  EXPECT_EQ(d.topic("unread")->mocks[0]->approval, "pending");
  EXPECT_FALSE(d.topic("unread")->mocks[0]->needsYou);
  EXPECT_EQ(d.topic("free")->mocks[0]->approval, "approved");
  EXPECT_EQ(d.topic("free")->mocks[0]->by, "Ana");
  EXPECT_THAT(d.recordUnread, ElementsAre("idea I-9 cannot be read"));
  EXPECT_EQ(d.recordMocks.size(), 3u);
}

TEST_F(Workspace, RecordMocksErrorIsReportedAndNotAskedWithoutMocks) {
  exitconditions::TopicMocksResult answer;
  answer.err = Error("ideas cannot be listed");
  FakeRecordMocks fake(answer);
  Write("discovery/claims/topic.md", "**Code**: CLM\n");
  Write("discovery/mocks/index.md", "- [M-1] Project mocks do not count\n");
  EXPECT_TRUE(Load().recordUnread.empty());
  Write("discovery/claims/mocks/index.md", "- [M-CLM-1] A\n");
  EXPECT_THAT(Load().recordUnread, ElementsAre("the idea record cannot be read: ideas cannot be listed"));
}

TEST_F(Workspace, NoHookInstalledLeavesIndexApprovals) {
  Write("discovery/claims/topic.md", "**Code**: CLM\n");
  Write("discovery/claims/mocks/index.md", "- [M-CLM-1] A | approval: changes-requested by Bo on 2025-01-01\n");
  DiscoveryData d = Load();
  EXPECT_EQ(d.topic("claims")->mocks[0]->approval, "changes-requested");
  EXPECT_TRUE(d.recordMocks.empty());
  EXPECT_TRUE(d.recordUnread.empty());
}

TEST_F(Workspace, GateHistoryReadsOnPastALongLine) {
  Write(".vexa/specify/gate-history.jsonl",
        R"({"in":"topic:claims","gate":"findings-confirmed","met":true,"at":"2025-01-01T00:00:00Z"})" "\n" +
            std::string(70000, 'x') + "\n" +
            R"({"in":"topic:claims","gate":"understanding-settled","met":true,"at":"2025-02-01"})" "\r\n"
            R"({"in":"topic:claims","gate":"understanding-settled","met":"yes","at":"2025-03-01"})" "\n"
            R"({"in":"","gate":"x","met":true})" "\n"
            "not json\n"
            R"({"in":"spec:001","gate":"tasks","met":false,"at":"a"})" "\n"
            R"({"in":"spec:001","gate":"tasks","met":true,"at":"b"})");
  auto history = readGateHistory(dir_);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.at("topic:claims understanding-settled").at, "2025-02-01");
  EXPECT_TRUE(history.at("spec:001 tasks").met);
  EXPECT_EQ(history.at("spec:001 tasks").at, "b");
}

TEST_F(Workspace, SummaryCountsAndGates) {
  Write("discovery/claims/topic.md",
        "# Topic: Claims\n**Goal**: settle claims\n**Track**: Ideation\n**Code**: CLM\n**Scope**: Project\n"
        "**Status**: Active\n**Owner**: ana\n**Started**: 2025-01-01\n");
  Write("discovery/claims/research.md",
        "- [F-CLM-1] a | evidence: e | status: confirmed\n- [F-CLM-2] b | evidence: e | status: confirmed\n");
  Write("discovery/claims/understanding.md",
        "- [U-CLM-1] open high | impact: high\n"
        "- [U-CLM-2] conflicted | conflict: C-1\n"
        "- [U-CLM-3] disagreed | impact: high | response: disagree | reason: no\n");
  Write("discovery/claims/materials.md",
        "- [S-CLM-1] a | kind: person\n- [S-CLM-2] b | kind: person | status: read\n");
  Write(".vexa/specify/gate-history.jsonl",
        R"({"in":"topic:claims","gate":"understanding-settled","met":true,"at":"2025-02-01"})" "\n"
        R"({"in":"topic:claims","gate":"findings-confirmed","met":true,"at":"2025-02-02"})" "\n");
  DiscoveryData d = Load();
  const TopicData& claims = *d.topic("claims");
  EXPECT_EQ(JSONOf(summary(d, claims)),
            R"({"id":"claims","name":"Claims","code":"CLM","goal":"settle claims","track":"ideation",)"
            R"("scope":"Project","areas":[],"status":"active","owner":"ana","started":"2025-01-01",)"
            R"("stage":"understanding","stageIndex":4,"counts":{"findings":2,"confirmed":2,"inferred":0,)"
            R"("observed":0,"malformed":0,"understanding":3,"openUnderstanding":2,"mocks":0,"mocksPending":0,)"
            R"("needsYou":1,"materials":2,"materialsUnread":1}})");
  std::vector<Gate> gates = topicGates(d, claims);
  ASSERT_EQ(gates.size(), 2u);
  EXPECT_EQ(JSONOf(gates[0]),
            R"({"id":"findings-confirmed","name":"Findings confirmed","met":true,)"
            R"("detail":"2 of 2 findings confirmed","reopened":false,"was":""})");
  EXPECT_EQ(JSONOf(gates[1]),
            R"({"id":"understanding-settled","name":"Understanding has no open high-impact item","met":false,)"
            R"j("detail":"2 open high-impact item(s)","reopened":true,"was":"2025-02-01"})j");
}

TEST_F(Workspace, TopicListAndAreas) {
  json::Writer empty;
  WriteTopicList(empty, {});
  EXPECT_EQ(empty.Finish().value(), R"({"topics":[]})");

  Write("discovery/a/topic.md", "**Scope**: payments\n");
  Write("discovery/b/topic.md", "");
  DiscoveryData d = Load();
  std::vector<TopicSummary> list = topicList(d);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_THAT(list[0].areas, ElementsAre("payments"));
  EXPECT_TRUE(list[1].areas.empty());
  EXPECT_EQ(list[1].name, "b");
  std::vector<Gate> gates = topicGates(d, d.topics[1]);
  EXPECT_FALSE(gates[0].met);
  EXPECT_EQ(gates[0].detail, "0 of 0 findings confirmed");
  EXPECT_TRUE(gates[1].met);
}

}  // namespace
}  // namespace vexa::companion::specify
