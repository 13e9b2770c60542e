#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "internal/exitconditions/state.h"
#include "internal/exitconditions/tests/temp_project.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/parse.h"

namespace vexa::exitconditions {
namespace {

namespace fs = std::filesystem;

using ProbeProject = TempProject;

Probe Smoke(std::vector<std::string> run) {
  Probe p;
  p.name = "smoke";
  p.answers = "does the page load";
  p.does = "fetches the home page";
  p.needs = {"net", "copy"};
  p.run = std::move(run);
  return p;
}

ProbeApproval Approved() {
  ProbeApproval a;
  a.decision = "approved";
  a.by = "ann";
  a.at = "2026-01-02T03:04:05Z";
  return a;
}

TEST_F(ProbeProject, WhatDigestIgnoresNeedOrderAndDefaultsEffects) {
  Probe a = Smoke({"x"});
  Probe b = a;
  b.needs = {"copy", "net"};
  EXPECT_EQ(*ProbeWhat(a), *ProbeWhat(b));
  b.effects = "change";
  EXPECT_EQ(*ProbeWhat(a), *ProbeWhat(b));
  b.does = "something else";
  EXPECT_NE(*ProbeWhat(a), *ProbeWhat(b));
}

TEST_F(ProbeProject, ProbeWithoutCommandIsApproved) {
  ProjectState s;
  EXPECT_TRUE(s.ProbeApproved(root_, Smoke({})));
  EXPECT_FALSE(s.ProbeApproved(root_, Smoke({"sh", "check.sh"})));
}

TEST_F(ProbeProject, ApprovalStopsApplyingWhenANamedFileChanges) {
  Write("check.sh", "echo ok\n");
  Probe p = Smoke({"sh", "check.sh", "not-a-file"});
  ProbeCheck check = CheckProbe(root_, p);
  ASSERT_FALSE(check.uncovered) << check.uncovered->message();
  EXPECT_TRUE(check.namesFile);

  ProjectState s;
  EXPECT_TRUE(Is(s.AnswerProbe(root_, "", p, Approved()).error(), kErrProbeUnseen));
  EXPECT_TRUE(Is(s.AnswerProbe(root_, "stale", p, Approved()).error(), kErrProbeChanged));
  ASSERT_TRUE(s.AnswerProbe(root_, check.seen, p, Approved()).ok());
  ASSERT_TRUE(Save(s, root_).ok());

  auto loaded = LoadState(root_);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->ProbeApproved(root_, p));
  Write("check.sh", "echo ok!\n");
  EXPECT_FALSE(loaded->ProbeApproved(root_, p));
}

TEST_F(ProbeProject, FilesOutsideOrTooLargeLeaveTheProbeUncovered) {
  char outside[] = "/tmp/exitconditions-outside-XXXXXX";
  ASSERT_NE(::mkdtemp(outside), nullptr);
  std::ofstream(std::string(outside) + "/secret") << "x";
  fs::create_symlink(std::string(outside) + "/secret", root_ + "/link");
  ProbeCheck linked = CheckProbe(root_, Smoke({"cat", "link"}));
  ASSERT_TRUE(linked.uncovered);
  EXPECT_TRUE(Is(*linked.uncovered, kErrProbeUncovered));
  EXPECT_EQ(linked.uncovered->message(),
            "the probe cannot be approved or run: link is outside the project, or leads out of "
            "it");
  fs::remove_all(outside);

  Write("big", std::string(9 * 1024 * 1024, 'a'));
  ProbeCheck big = CheckProbe(root_, Smoke({"cat", "big"}));
  ASSERT_TRUE(big.uncovered);
  EXPECT_EQ(big.uncovered->message(), "the probe cannot be approved or run: big is over 8 MiB");

  for (const char* f : {"a", "b", "c"}) Write(f, std::string(6 * 1024 * 1024, 'a'));
  ProbeCheck three = CheckProbe(root_, Smoke({"a", "b", "c"}));
  ASSERT_TRUE(three.uncovered);
  EXPECT_EQ(three.uncovered->message(),
            "the probe cannot be approved or run: c is past the 16 MiB the files a probe names "
            "may hold in all");

  // Declining an uncovered probe is recorded.
  ProjectState s;
  ProbeApproval no = Approved();
  no.decision = "declined";
  EXPECT_TRUE(s.AnswerProbe(root_, three.seen, Smoke({"a", "b", "c"}), no).ok());
  EXPECT_FALSE(s.AnswerProbe(root_, three.seen, Smoke({"a", "b", "c"}), Approved()).ok());
}

TEST_F(ProbeProject, BadDecisionLeavesAProblem) {
  Write(".vexa/approvals/probes/smoke.yaml",
        "probe: smoke\ndecision: \"yes\"\nwhat: w\nby: a\nat: t\n");
  auto s = LoadState(root_);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->approvalProblems.size(), 1u);
  EXPECT_EQ(s->approvalProblems[0],
            "the approval of smoke says \"yes\", neither approved nor declined, so it approves "
            "nothing");
  EXPECT_FALSE(s->ProbeApproved(root_, Smoke({"true"})));
}

TEST_F(ProbeProject, OlderApprovalsMoveIntoFiles) {
  Probe p = Smoke({"true"});
  Write(".vexa/exit-conditions.yaml", "approved_probes:\n  smoke: " + HashRun(p.run) + "\n");
  auto s = LoadState(root_);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->approvedProbes.empty());
  EXPECT_EQ(s->probeApprovals["smoke"].by, "an older vexa CLI");
  EXPECT_TRUE(s->ProbeApproved(root_, p));
  ASSERT_TRUE(Save(*s, root_).ok());
  EXPECT_EQ(Read(".vexa/exit-conditions.yaml"), "{}\n");
  auto file = yaml::Parse(Read(".vexa/approvals/probes/smoke.yaml"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->Get("command").value(), HashRun(p.run));
  // Once the probe names a file the older approval no longer covers it.
  Write("true", "#!/bin/sh\n");
  EXPECT_FALSE(s->ProbeApproved(root_, p));
}

TEST_F(ProbeProject, DeclareReplaceAndRemove) {
  ProjectState s;
  s.probes = *yaml::Parse("- name: smoke\n  run: [a]\n  default_at: [quick]\n  extends: base\n");
  EXPECT_TRUE(Is(s.DeclareProbe(false, Smoke({"b"})).error(), kErrProbeExists));
  Probe other = Smoke({});
  other.name = "other";
  EXPECT_TRUE(Is(s.DeclareProbe(true, other).error(), kErrNoSuchProbe));
  ASSERT_TRUE(s.DeclareProbe(true, Smoke({"b"})).ok());
  ASSERT_EQ(s.probes.size(), 1u);
  EXPECT_EQ(s.probes[0].Get("extends").value(), "base");
  EXPECT_EQ(s.probes[0].Get("default_at")[0].value(), "quick");
  EXPECT_EQ(s.probes[0].Get("run")[0].value(), "b");
  ASSERT_TRUE(s.DeclareProbe(false, other).ok());
  ASSERT_TRUE(s.RemoveProbe("smoke").ok());
  EXPECT_EQ(s.DeclaredProbes().size(), 1u);
  EXPECT_TRUE(Is(s.RemoveProbe("smoke").error(), kErrNoSuchProbe));
}

TEST_F(ProbeProject, RestorerUndoesASaveByteForByte) {
  Write(".vexa/exit-conditions.yaml", "# hand written\nmode: enforced\n");
  std::string before = Read(".vexa/exit-conditions.yaml");
  auto s = LoadState(root_);
  ASSERT_TRUE(s.ok());
  s->Strike("A");
  s->SetProbeApproval("smoke", Approved());
  s->ApproveAuditor("PROJECT-1", {"make"});
  auto undo = s->Restorer(root_);
  ASSERT_TRUE(undo.ok()) << undo.error().message();
  std::vector<std::string> journal;
  SetJournalHooks([&](const std::string& p, std::string_view) { journal.push_back("w " + p); },
                  [&](const std::string& p) { journal.push_back("r " + p); });
  ASSERT_TRUE(Save(*s, root_).ok());
  EXPECT_NE(Read(".vexa/approvals/probes/smoke.yaml"), "<missing>");
  EXPECT_EQ(journal.size(), 2u);
  (*undo)();
  EXPECT_EQ(Read(".vexa/exit-conditions.yaml"), before);
  EXPECT_EQ(Read(".vexa/approvals/probes/smoke.yaml"), "<missing>");
  EXPECT_EQ(Read(".vexa/approvals/conditions/PROJECT-1.yaml"), "<missing>");
  EXPECT_EQ(journal.size(), 4u);
}

TEST_F(ProbeProject, RestorerRemovesAStateFileThatDidNotExist) {
  ProjectState s;
  s.Strike("A");
  auto undo = s.Restorer(root_);
  ASSERT_TRUE(undo.ok());
  ASSERT_TRUE(Save(s, root_).ok());
  (*undo)();
  EXPECT_EQ(Read(".vexa/exit-conditions.yaml"), "<missing>");
}

TEST_F(ProbeProject, LegacyApprovalMapsRoundTrip) {
  Write(".vexa/exit-conditions.yaml",
        "mode: enforced\napproved_auditors:\n  PROJECT-1: h1\napproved_probes:\n  smoke: h2\n"
        "strikes: [A]\n");
  auto legacy = LegacyProbeApprovals(root_);
  ASSERT_TRUE(legacy.ok());
  EXPECT_EQ(*legacy, (std::map<std::string, std::string>{{"condition:PROJECT-1", "h1"},
                                                          {"smoke", "h2"}}));
  ASSERT_TRUE(RestoreLegacyProbeApprovals(root_, {}).ok());
  auto doc = yaml::Parse(Read(".vexa/exit-conditions.yaml"));
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(doc->Has("approved_auditors"));
  EXPECT_FALSE(doc->Has("approved_probes"));
  EXPECT_TRUE(doc->Has("strikes"));
  ASSERT_TRUE(RestoreLegacyProbeApprovals(root_, *legacy).ok());
  doc = yaml::Parse(Read(".vexa/exit-conditions.yaml"));
  EXPECT_EQ(doc->Get("approved_auditors").Get("PROJECT-1").value(), "h1");
  EXPECT_EQ(doc->Get("approved_probes").Get("smoke").value(), "h2");
  EXPECT_EQ(doc->KeyAt(0).value(), "mode");
}

}  // namespace
}  // namespace vexa::exitconditions
