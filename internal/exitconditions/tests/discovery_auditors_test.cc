// The discovery-flow auditors and spec document checks over fixture projects.
#include "internal/exitconditions/discovery_auditors.h"

#include <gtest/gtest.h>

#include "internal/discovery/runlog/record.h"
#include "internal/exitconditions/builtin_auditors.h"
#include "internal/exitconditions/tests/temp_project.h"

namespace vexa::exitconditions {
namespace {

TEST(DiscoveryPatterns, AllCompile) { EXPECT_TRUE(discoveryPatternsCompiled()); }

TEST(DiscoveryReaders, RungProbe) {
  struct Case {
    std::string rung, probe;
    bool claimed;
  } cases[] = {
      {"exercised by http-smoke", "http-smoke", true},
      {"  Exercised by HTTP_Smoke.  ", "http_smoke", true},
      {"exercised by", "", true},
      {"exercised", "", true},
      {"inspected", "", false},
  };
  for (const auto& c : cases) {
    RungClaim got = rungProbe(c.rung);
    EXPECT_EQ(got.claimed, c.claimed) << c.rung;
    EXPECT_EQ(got.probe, c.probe) << c.rung;
  }
}

TEST(DiscoveryReaders, HeaderFieldsAndFirstWord) {
  auto f = headerFields("**User Interface**: [Yes] | **Modernization:** no");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->at("user interface"), "Yes");
  EXPECT_EQ(f->at("modernization"), "no");
  EXPECT_FALSE(headerFields("plain text"));
  EXPECT_EQ(firstWord("  ÄÖ-1_x, rest"), "ÄÖ-1_x");
  EXPECT_EQ(firstWord("..."), "");
}

TEST(SpecReport, ThreeThenCountOfOthers) {
  EXPECT_EQ(report({}, "ok").detail, "ok");
  AuditAnswer three = report({"a", "b", "c"}, "ok");
  EXPECT_EQ(three.status, "RED");
  EXPECT_EQ(three.detail, "a; b; c");
  EXPECT_EQ(report({"a", "b", "c", "d"}, "ok").detail, "a; b; c; and 1 more");
}

class DiscoveryFlow : public TempProject {
 protected:
  AuditAnswer Whole(std::string_view check) {
    AuditorTable t = builtinAuditors();
    return t.at(std::string(check)).eval(root_);
  }
};

TEST_F(DiscoveryFlow, FindingsLoadedWithDuplicates) {
  Write("discovery/a.md", "- [F-1] Claim | evidence: x.go:3 | status: observed\n");
  Write("discovery/pay/topic.md",
        "  * [F-PAY-2] C | evidence: e | status: Confirmed\n"
        "- [F-1] Again | evidence: e | status: confirmed\n"
        "- [F-1] Third | evidence: e | status: verified\n"
        "- [F-P-3] one-letter code | evidence: e | status: observed\n");
  LoadedFindings got = loadFindings(root_);
  ASSERT_EQ(got.byID.size(), 2u);
  EXPECT_EQ(got.byID.at("F-1").Claim, "Claim");
  EXPECT_EQ(got.byID.at("F-PAY-2").Status, "confirmed");
  EXPECT_EQ(got.duplicates, (std::vector<std::string>{"F-1", "F-1"}));
  EXPECT_TRUE(loadFindings(root_ + "/none").byID.empty());
}

TEST_F(DiscoveryFlow, TopicFilesTopFirstThenTopicsSkippingFolderLinks) {
  Write("discovery/understanding.md", "");
  Write("discovery/b/understanding.md", "");
  Write("discovery/a/understanding.md", "");
  std::filesystem::create_directory_symlink(root_ + "/discovery/a", root_ + "/discovery/c");
  EXPECT_EQ(topicFiles(root_, {"understanding.md"}),
            (std::vector<std::string>{root_ + "/discovery/understanding.md",
                                      root_ + "/discovery/a/understanding.md",
                                      root_ + "/discovery/b/understanding.md"}));
}

TEST_F(DiscoveryFlow, FileLinkOutsideTheProjectIsNotRead) {
  Write("discovery/x/keep.md", "");
  std::string outside = root_ + "-outside.md";
  std::ofstream(outside) << "- [F-9] C | evidence: e | status: confirmed\n";
  std::filesystem::create_symlink(outside, root_ + "/discovery/x/link.md");
  EXPECT_TRUE(loadFindings(root_).byID.empty());
  std::filesystem::remove(outside);
}

constexpr const char* kSpecCiting =
    "# Pay\n"
    "**User Interface**: no\n"
    "- **FR-1** (constrained): must hold\n"
    "- **FR-2** (observed): cites F-2\n"
    "- **FR-3** (decided): nothing\n"
    "- **FR-4**: cites on a continuation\n"
    "  line F-3 and F-9\n";

TEST_F(DiscoveryFlow, CitationsJudgedAgainstFindings) {
  Write("specs/pay/spec.md", kSpecCiting);
  Write("discovery/t.md",
        "- [F-2] C | evidence: e | status: observed\n"
        "- [F-3] C | evidence: e | status: confirmed\n"
        "- [F-3] C | evidence: e | status: confirmed\n");
  AuditAnswer cites = Whole("spec-cites-findings");
  EXPECT_EQ(cites.status, "RED");
  EXPECT_EQ(cites.detail,
            "specs/pay/spec.md: FR-1 is constrained but cites no finding; "
            "specs/pay/spec.md: FR-4 cites F-9, which no finding defines");
  AuditAnswer confirmed = Whole("findings-confirmed");
  EXPECT_EQ(confirmed.detail, "F-2 is observed, not confirmed; F-3 is defined more than once");
}

TEST_F(DiscoveryFlow, NoDiscoveryFolderIsNotApplicable) {
  Write("specs/pay/spec.md", kSpecCiting);
  Write("specs/pay/plan.md", "## Model plan\n");
  for (auto check : {"findings-confirmed", "spec-cites-findings", "model-plan-present"}) {
    AuditAnswer got = Whole(check);
    EXPECT_EQ(got.status, "GREEN") << check;
    EXPECT_EQ(got.detail, "not applicable: \"no discovery/ folder\"") << check;
  }
}

TEST_F(DiscoveryFlow, IdeaScopeNarrowsToTheLinkedSpec) {
  Write("specs/pay/spec.md", kSpecCiting);
  Write("specs/ok/spec.md", "- **FR-1** (decided): fine\n");
  Write("specs/empty/notes.md", "");
  Write("discovery/t.md", "");
  EXPECT_EQ((SpecScope{"I-1", "ok"}.auditSpecCitesFindings(root_).status), "GREEN");
  EXPECT_EQ((SpecScope{"I-1", "pay"}.auditSpecCitesFindings(root_).status), "RED");
  struct Case {
    SpecScope scope;
    std::string want;
  } cases[] = {
      {{"I-2", ""}, "idea I-2 links no spec"},
      {{"I-2", "gone"}, "idea I-2 links specs/gone, which does not exist"},
      {{"I-2", "empty"}, "idea I-2 links specs/empty, which has no spec.md"},
  };
  for (const auto& c : cases) {
    for (const auto& [name, eval] : ideaScopedAuditors()) {
      AuditAnswer got = (c.scope.*eval)(root_);
      EXPECT_EQ(got.status, "RED") << name;
      EXPECT_EQ(got.detail, c.want) << name;
    }
  }
}

TEST_F(DiscoveryFlow, ResolutionBindsTheIdeaScope) {
  Write("specs/ok/spec.md", "- **FR-1** (decided): fine\n");
  AuditorTable t = ResolveAuditorsWith({}, nullptr, nullptr, "I-7", "", ServiceLocator{});
  EXPECT_EQ(t.at("model-plan-present").eval(root_).detail, "idea I-7 links no spec");
  EXPECT_EQ(t.at("mocks-approved").eval(root_).detail, "idea I-7 links no spec");
}

TEST_F(DiscoveryFlow, UnderstandingHighImpactOnly) {
  Write("discovery/understanding.md",
        "- [U-1] Low open | impact: low | response: open\n"
        "- [U-2] High open | impact: High\n"
        "- [U-3] Odd | response: maybe\n"
        "- [U-4] Behind | impact: high | response: agree | version: 1\n"
        "  - v1 (AI): first\n"
        "  - v2 (AI): second\n");
  AuditAnswer got = Whole("understanding-settled");
  EXPECT_EQ(got.detail,
            "U-2 is high-impact and open; U-3 has response \"maybe\", which is not agree, amend, "
            "rethink, disagree or open; U-4 is high-impact and answers version 1, but version 2 "
            "is the latest");
  Write("discovery/understanding.md", "- [U-1] Fine | impact: high | response: agree\n");
  EXPECT_EQ(Whole("understanding-settled").status, "GREEN");
}

TEST_F(DiscoveryFlow, MocksFromIndexesAndTheIdeaRecord) {
  Write("specs/ui/spec.md", "**User Interface**: [yes]\n");
  Write("discovery/x.md", "");
  AuditAnswer none = auditMocksApprovedFrom(root_, {});
  EXPECT_EQ(none.detail,
            "a specification has a user interface but no discovery/mocks/index.md or "
            "discovery/<topic>/mocks/index.md exists");
  Write("discovery/mocks/index.md", "nothing here\n");
  EXPECT_EQ(auditMocksApprovedFrom(root_, {}).detail,
            "no mocks/index.md under discovery/ lists a mock");
  Write("discovery/mocks/index.md",
        "- [M-1] Home | approval: Approved by Ann\n- [M-2] Cart | approval: pending\n");
  Write("discovery/pay/mocks/index.md", "- [M-PAY-1] Pay | approval: no\n");
  auto source = [](const std::string&) {
    TopicMocksResult r;
    r.byTopic["pay"] = {RecordMock{"I-1", "checkout", "was sent back", true},
                        RecordMock{"I-1", "receipt", "", false}};
    r.unread = {"idea I-9 cannot be read"};
    return r;
  };
  AuditAnswer got = auditMocksApprovedFrom(root_, source);
  EXPECT_EQ(got.detail,
            "idea I-9 cannot be read; the mock of checkout in idea I-1 was sent back; M-2 is not "
            "approved");
  auto failing = [](const std::string&) {
    TopicMocksResult r;
    r.err = Error("no ideas");
    return r;
  };
  EXPECT_EQ(auditMocksApprovedFrom(root_, failing).detail,
            "the idea record cannot be read: no ideas");
  SetRecordMocks({});
  EXPECT_EQ(TopicMocks(root_).byTopic.size(), 0u);
}

TEST_F(DiscoveryFlow, BaselineAndModelPlan) {
  Write("discovery/x.md", "");
  Write("specs/m/spec.md", "- **Modernization**: yes\n");
  Write("specs/m/plan.md",
        "## Baseline\n- p95 latency: 320 ms\n- throughput: TBD\n"
        "## Phase 1\n## Phase 2\n"
        "## Model plan\n| Phase | Model | Effort |\n|---|---|---|\n| Phase 1 | m | high |\n");
  EXPECT_EQ(Whole("baseline-recorded").detail, "1 measured baseline value(s) recorded");
  AuditAnswer plan = Whole("model-plan-present");
  EXPECT_EQ(plan.detail, "specs/m/plan.md: Phase 2 has no model and effort in the model plan");
  Write("specs/m/plan.md", "## Baseline\n### Numbers\n- p95: 320 ms\n");
  EXPECT_EQ(Whole("baseline-recorded").detail,
            "specs/m/spec.md: the baseline section has no measured value");
}

TEST_F(DiscoveryFlow, ProbeRanFailedBeforeDigestAndDigestMismatch) {
  Write("discovery/t.md",
        "- [F-1] A | evidence: e | status: confirmed | rung: exercised by http\n"
        "- [F-2] B | evidence: e | status: confirmed | rung: exercised by db\n"
        "- [F-3] C | evidence: e | status: confirmed | rung: exercised\n");
  AuditAnswer noRecord = Whole("findings-probe-ran");
  EXPECT_EQ(noRecord.detail,
            "F-1 claims exercised by http, but there is no run record at .vexa/discovery/run.json; "
            "F-2 claims exercised by db, but there is no run record at .vexa/discovery/run.json; "
            "F-3 claims exercised, which names no probe");
  auto rec = discovery::runlog::NewRecord("sys", "study", {"http", "db"}, {},
                                          "2026-01-01T00:00:00Z");
  rec.finished_at = "2026-01-01T00:01:00Z";
  rec.command = "vexa specify probes run";
  rec.failed["http"] = "timed out";
  rec.results["db"] = discovery::runlog::ResultDigest("{\"rows\":1}\n");
  ASSERT_TRUE(discovery::runlog::WriteRecord(root_, rec).ok());
  Write(".vexa/discovery/db.json", "{\"rows\":2}\n");
  Write("discovery/t.md",
        "- [F-1] A | evidence: e | status: confirmed | rung: exercised by http\n"
        "- [F-2] B | evidence: e | status: confirmed | rung: exercised by db\n");
  EXPECT_EQ(Whole("findings-probe-ran").detail,
            "F-1 claims exercised by http, which failed in the recorded run: timed out; "
            "F-2 claims exercised by db, but db.json does not match the digest in the run record");
  Write(".vexa/discovery/db.json", "{\"rows\":1}\n");
  Write("discovery/t.md", "- [F-2] B | evidence: e | status: confirmed | rung: exercised by db\n");
  EXPECT_EQ(Whole("findings-probe-ran").status, "GREEN");
}

TEST_F(DiscoveryFlow, SpecSchemaProblems) {
  Write("specs/a/spec.md",
        "## Requirements\n"
        "- **FR-1** (observed, exercised: HTTP): one\n"
        "- **FR-1** (wild): again [NEEDS CLARIFICATION x] [NEEDS CLARIFICATION y]\n"
        "- The system MUST log\n"
        "* The system MUST also log\n"
        "- The system MUST trace\n"
        "  per FR-2\n"
        "- **SC-1**: fast\n"
        "##### Traceability\n"
        "### Traceability\n"
        "| Rule | Source | Test |\n|---|---|---|\n"
        "| FR-1 | F-1 | t1 |\n| SC-1 |  | t |\n| FR-9 | x | y |\n"
        "- **FR-5**: inside the table section\n");
  specDoc doc = parseSpec(root_ + "/specs/a/spec.md");
  ASSERT_EQ(doc.Rules.size(), 3u);
  EXPECT_EQ(doc.Rules[0].Provenance, "observed");
  EXPECT_EQ(doc.Rules[0].Evidence, "exercised");
  EXPECT_EQ(doc.Rules[0].Probe, "http");
  EXPECT_EQ(doc.Markers, 2);
  EXPECT_EQ(schemaViolations(doc, root_),
            (std::vector<std::string>{
                "specs/a/spec.md: FR-1 is used more than once",
                "specs/a/spec.md:4: requirement has no identifier",
                "FR-1: unknown annotation \"wild\"",
                "specs/a/spec.md: SC-1 traces to no source",
                "specs/a/spec.md: traceability names FR-9, which is not a requirement",
                "specs/a/spec.md: 2 unresolved clarification marker(s)",
            }));
  AuditAnswer got = Whole("spec-schema");
  EXPECT_EQ(got.detail,
            "specs/a/spec.md: FR-1 is used more than once; specs/a/spec.md:4: requirement has no "
            "identifier; FR-1: unknown annotation \"wild\"; and 3 more");
}

TEST_F(DiscoveryFlow, EvidenceAndProvenance) {
  EXPECT_EQ(Whole("rule-evidence").detail, "no specification found under specs/");
  EXPECT_EQ(Whole("provenance-declared").status, "OPEN");
  Write("specs/a/spec.md",
        "- **FR-1** (observed): no evidence\n"
        "- **FR-2** (constrained, exercised: db): probe\n"
        "- **FR-3** (decided): fine\n"
        "- **SC-1**: none\n");
  EXPECT_EQ(Whole("rule-evidence").detail,
            "specs/a/spec.md: FR-1 is observed but records no evidence");
  auto rec = discovery::runlog::NewRecord("s", "t", {"db"}, {}, "2026-01-01T00:00:00Z");
  rec.failed["db"] = "boom";
  ASSERT_TRUE(discovery::runlog::WriteRecord(root_, rec).ok());
  EXPECT_EQ(Whole("rule-evidence").detail,
            "specs/a/spec.md: FR-1 is observed but records no evidence; specs/a/spec.md: FR-2 "
            "claims exercised by \"db\", which did not run");
  EXPECT_EQ(Whole("provenance-declared").detail, "specs/a/spec.md: SC-1 declares no provenance");
  Write("specs/a/spec.md", "no rules\n");
  EXPECT_EQ(Whole("provenance-declared").detail, "0 requirement(s) declare where they came from");
}

}  // namespace
}  // namespace vexa::exitconditions

namespace vexa::exitconditions {
namespace {

TEST_F(DiscoveryFlow, SpecWithCRLFLinesReadsAlike) {
  Write("specs/a/spec.md",
        "- **FR-1** (decided): one\r\n"
        "## Traceability\r\n"
        "| Rule | Source | Test |\r\n"
        "| FR-1 | src | t |\r\n");
  specDoc doc = parseSpec(root_ + "/specs/a/spec.md");
  ASSERT_EQ(doc.Rules.size(), 1u);
  EXPECT_EQ(doc.Trace.at("FR-1").Test, "t");
  EXPECT_EQ(Whole("spec-schema").detail, "1 specification(s) well-formed");
}

}  // namespace
}  // namespace vexa::exitconditions
