#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/base/hash.h"
#include "internal/exitconditions/state.h"
#include "internal/exitconditions/tests/temp_project.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/parse.h"

namespace vexa::exitconditions {
namespace {

namespace fs = std::filesystem;


EC Own(const std::string& id, std::vector<std::string> run) {
  EC ec;
  ec.id = id;
  ec.tier = "project";
  ec.provenance = "developer";
  ec.autonomy = "auto";
  ec.defaultLevel = "ON-BUT-DEV-CONFIGURABLE";
  ec.auditor = AuditorSpec{};
  ec.auditor->run = std::move(run);
  return ec;
}

TEST_F(TempProject, EmptyProjectLoadsEmptyAndSavesEmptyMapping) {
  auto s = LoadState(root_);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_TRUE(s->waivers.empty());
  EXPECT_TRUE(s->mode.empty());
  ASSERT_TRUE(Save(*s, root_).ok());
  EXPECT_EQ(Read(".vexa/exit-conditions.yaml"), "{}\n");
}

TEST_F(TempProject, EveryKeyRoundTripsAndUnwrittenFieldsStayOut) {
  ProjectState s;
  s.mode = "enforced";
  s.ecs = "honored";
  s.Signoff("A");
  s.signoffRecords["A"] = {"signed", "ann", "2026-01-02T03:04:05Z", ""};
  s.Strike("B");
  s.Include("C");
  s.SetShipTier("D", "release");
  s.Waive("E", {"because", "bob", "2026-01-31"});
  s.Capture(Own("PROJECT-1", {"make", "check"}));
  s.generated.push_back(Own("GEN-1", {"true"}));
  s.probes = *yaml::Parse("- name: smoke\n  default_at: 2\n  extends: base\n");
  s.legacyApprovedAuditors["odd id"] = "v2:abc";
  s.ownIssued = 4;
  s.approvedProbes["smoke"] = "x";
  ASSERT_TRUE(s.DeclareTarget("HTTP://Example.COM/app/", "copy").ok());
  s.WaiveSurface("cli");
  s.Attest("CONTENT-TONE", "docs/tone.md", "2026-01-02T03:04:05Z");
  s.generatedConsent = Consent{"gen", "2026-01-02T03:04:05Z"};
  s.approvedAuditors["PROJECT-9"] = "v2:never-written";
  s.approvalProblems.push_back("never written");

  auto text = StateYAML(s);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("PROJECT-9"), std::string::npos) << *text;
  EXPECT_EQ(text->find("never written"), std::string::npos);
  EXPECT_EQ(text->find("note"), std::string::npos) << "an empty note is left out";
  EXPECT_LT(text->find("mode:"), text->find("signoffs:"));
  EXPECT_LT(text->find("probes:"), text->find("approved_auditors:"));

  auto back = ParseState(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->mode, "enforced");
  EXPECT_EQ(back->ecs, "honored");
  EXPECT_EQ(back->signoffs, std::vector<std::string>{"A"});
  EXPECT_EQ(back->signoffRecords["A"].at, "2026-01-02T03:04:05Z");
  EXPECT_EQ(back->strikes, std::vector<std::string>{"B"});
  EXPECT_EQ(back->includes, std::vector<std::string>{"C"});
  EXPECT_EQ(back->shipTiers["D"], "release");
  EXPECT_EQ(back->waivers["E"], (Waiver{"because", "bob", "2026-01-31"}));
  ASSERT_EQ(back->developer.size(), 1u);
  EXPECT_EQ(back->developer[0].auditor->run, (std::vector<std::string>{"make", "check"}));
  ASSERT_EQ(back->generated.size(), 1u);
  EXPECT_EQ(back->probes[0].Get("extends").value(), "base");
  EXPECT_EQ(back->legacyApprovedAuditors["odd id"], "v2:abc");
  EXPECT_EQ(back->ownIssued, 4);
  EXPECT_EQ(back->approvedProbes["smoke"], "x");
  ASSERT_EQ(back->discoveryTargets.size(), 1u);
  EXPECT_EQ(back->discoveryTargets[0].url, "http://example.com/app");
  EXPECT_EQ(back->waivedSurfaces, std::vector<std::string>{"cli"});
  EXPECT_TRUE(back->Attested("CONTENT-TONE"));
  EXPECT_EQ(back->attestations["CONTENT-TONE"].by, "attest");
  ASSERT_TRUE(back->generatedConsent);
  EXPECT_EQ(back->generatedConsent->system, "gen");
  EXPECT_TRUE(back->approvedAuditors.empty());

  EXPECT_EQ(SignoffRecordJSON(s.signoffRecords["A"]),
            R"({"decision":"signed","by":"ann","at":"2026-01-02T03:04:05Z","note":""})");
}

TEST_F(TempProject, UnknownTopLevelKeysSurviveASave) {
  Write(".vexa/exit-conditions.yaml", "mode: enforced\nfuture_key:\n  a: 1\n");
  auto s = LoadState(root_);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(Save(*s, root_).ok());
  auto again = yaml::Parse(Read(".vexa/exit-conditions.yaml"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Get("future_key").Get("a").value(), "1");
}

TEST_F(TempProject, BadFilesFailTheLoad) {
  Write(".vexa/exit-conditions.yaml", "developer:\n  - id: X\n    default_level: sometimes\n");
  auto s = LoadState(root_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("\"sometimes\" is not a governance level", 0), 0u);
  Write(".vexa/exit-conditions.yaml", "mode: a\nmode: b\n");
  EXPECT_FALSE(LoadState(root_).ok());
}

TEST_F(TempProject, FilesThatDoNotReadNameTheFileAndTheLine) {
  const std::string path = StatePath(root_);
  Write(".vexa/exit-conditions.yaml", "mode: guided\nsignoffs: [unclosed\n");
  auto s = LoadState(root_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), path + ": yaml: line 2: did not find expected ',' or ']'");
  Write(".vexa/exit-conditions.yaml", "mode: a\nmode: b\n");
  s = LoadState(root_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            path + ": yaml: unmarshal errors:\n  line 2: mapping key \"mode\" already defined at line 1");
}

TEST(HashTest, ApprovalHashes) {
  EXPECT_EQ(HashRun({"abc"}),
            "v2:e523f7d278a1082ad13b57fa303dd182fadf72c2e1dfb87cd7f28f78215f5d84");
  EXPECT_EQ(HashRun({"abc"}), "v2:" + Sha256Hex("3:abc;"));
  EXPECT_EQ(LegacyHashRun({"abc"}), Sha256Hex("abc"));
  EXPECT_EQ(HashRun({"mvn", "-q"}), "v2:" + Sha256Hex("3:mvn;2:-q;"));
  EXPECT_EQ(HashRun({"\xc3\xa9"}), "v2:" + Sha256Hex("2:\xc3\xa9;"));
  EXPECT_EQ(HashRun({}), "v2:" + Sha256Hex(""));

  std::vector<std::string> one = {"a b", "c"}, two = {"a", "b c"};
  EXPECT_EQ(LegacyHashRun(one), LegacyHashRun(two));
  EXPECT_NE(HashRun(one), HashRun(two));
  EXPECT_TRUE(Approves(LegacyHashRun(one), two));
  EXPECT_TRUE(Approves(HashRun(one), one));
  EXPECT_FALSE(Approves(HashRun(one), two));
  EXPECT_FALSE(Approves("", one));
  std::vector<std::string> huge = {std::string(4097, 'x')};
  EXPECT_FALSE(Approves(HashRun(huge), huge));
  auto refused = CheckCommand({"rm\x01"});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), kErrCommandArgs));
  EXPECT_EQ(refused.error().message().rfind("the command cannot be approved: ", 0), 0u);
}

TEST_F(TempProject, ApprovalsAreWrittenJournalledAndRemoved) {
  std::vector<std::string> journal;
  SetJournalHooks([&](const std::string& p, std::string_view) { journal.push_back("w " + p); },
                  [&](const std::string& p) { journal.push_back("r " + p); });
  ProjectState s;
  s.Capture(Own("PROJECT-1", {"make", "check"}));
  s.ApproveAuditor("PROJECT-1", {"make", "check"});
  s.ApproveAuditor("odd id", {"x"});
  ASSERT_TRUE(Save(s, root_).ok());
  std::string file = CheckApprovalPath(root_, "PROJECT-1");
  auto approval = yaml::Parse(Read(".vexa/approvals/conditions/PROJECT-1.yaml"));
  ASSERT_TRUE(approval.ok());
  EXPECT_EQ(approval->Get("condition").value(), "PROJECT-1");
  EXPECT_EQ(approval->Get("command").value(), HashRun({"make", "check"}));
  EXPECT_EQ(journal, std::vector<std::string>{"w " + file});
  EXPECT_NE(Read(".vexa/exit-conditions.yaml").find("odd id"), std::string::npos);

  auto loaded = LoadState(root_);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->AuditorApproved(loaded->developer[0]));
  EXPECT_TRUE(loaded->AuditorApprovedByID("odd id", {"x"}));
  EXPECT_TRUE(loaded->AuditorApprovedByID("anything", {}));

  ASSERT_TRUE(loaded->RecordSignoff("PROJECT-1", "", {"declined", "ann", "t", ""}).ok());
  ASSERT_TRUE(Save(*loaded, root_).ok());
  EXPECT_EQ(journal.back(), "r " + file);
  EXPECT_EQ(Read(".vexa/approvals/conditions/PROJECT-1.yaml"), "<missing>");
}

TEST_F(TempProject, SignoffOfAnOwnCommandNeedsItsHash) {
  ProjectState s;
  s.Capture(Own("PROJECT-1", {"make", "check"}));
  auto unseen = s.RecordSignoff("PROJECT-1", "", {"signed", "ann", "t", ""});
  ASSERT_FALSE(unseen.ok());
  EXPECT_TRUE(Is(unseen.error(), kErrCommandUnseen));
  EXPECT_TRUE(s.signoffRecords.empty());
  auto changed = s.RecordSignoff("PROJECT-1", HashRun({"make"}), {"signed", "ann", "t", ""});
  EXPECT_TRUE(Is(changed.error(), kErrCommandChanged));
  ASSERT_TRUE(s.RecordSignoff("PROJECT-1", HashRun({"make", "check"}), {"signed", "ann", "t", ""})
                  .ok());
  EXPECT_EQ(s.signoffs, std::vector<std::string>{"PROJECT-1"});
  EXPECT_TRUE(s.AuditorApproved(s.developer[0]));
  ASSERT_TRUE(s.RecordSignoff("PROJECT-1", "", {"declined", "ann", "t", ""}).ok());
  EXPECT_TRUE(s.signoffs.empty());
  EXPECT_FALSE(s.AuditorApproved(s.developer[0]));
  // A library condition carries no command, so no hash is needed.
  EXPECT_TRUE(s.RecordSignoff("PROJ-ADR-RECORDED", "", {"signed", "ann", "t", ""}).ok());
}

TEST_F(TempProject, ListOperationsAddOnceAndTargetsMerge) {
  ProjectState s;
  s.Strike("A");
  s.Strike("A");
  s.Unstrike("B");
  s.Include("C");
  s.Include("C");
  s.Exclude("Z");
  s.WaiveSurface("x");
  s.WaiveSurface("x");
  EXPECT_EQ(s.strikes.size(), 1u);
  EXPECT_EQ(s.includes.size(), 1u);
  EXPECT_EQ(s.waivedSurfaces.size(), 1u);
  EXPECT_FALSE(s.DeclareTarget("http://a.test", "prod").ok());
  ASSERT_TRUE(s.DeclareTarget("http://a.test/x", "copy").ok());
  ASSERT_TRUE(s.DeclareTarget("http://a.test/x/", "copy").ok());
  EXPECT_EQ(s.discoveryTargets.size(), 1u);
  EXPECT_TRUE(s.TargetFor("HTTP://A.test/x"));
}

TEST_F(TempProject, LegacyApprovalsMigrateOutsideAConsoleRun) {
  std::vector<std::string> run = {"make", "check"};
  std::string state = "developer:\n  - id: PROJECT-1\n    auditor:\n      run: [make, check]\n"
                      "approved_auditors:\n  PROJECT-1: " +
                      LegacyHashRun(run) + "\n";
  Write(".vexa/exit-conditions.yaml", state);

  ::setenv("VEXA_RUN_ID", "r1", 1);
  auto inRun = LoadState(root_);
  ASSERT_TRUE(inRun.ok());
  EXPECT_EQ(inRun->approvedAuditors["PROJECT-1"], LegacyHashRun(run));
  EXPECT_EQ(inRun->legacyApprovedAuditors.size(), 1u);
  EXPECT_TRUE(inRun->checksChanged.empty());
  ::unsetenv("VEXA_RUN_ID");

  auto s = LoadState(root_);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->approvedAuditors["PROJECT-1"], HashRun(run));
  EXPECT_TRUE(s->legacyApprovedAuditors.empty());
  ASSERT_TRUE(Save(*s, root_).ok());
  EXPECT_EQ(Read(".vexa/exit-conditions.yaml").find("approved_auditors"), std::string::npos);
  auto again = LoadState(root_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->approvedAuditors["PROJECT-1"], HashRun(run));
}

TEST_F(TempProject, CaseTwinsAreReportedAndRefused) {
  Write(".vexa/exit-conditions.yaml", "approved_auditors:\n  p-1: h1\n  P-1: h2\n");
  auto s = LoadState(root_);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->approvedAuditors.size(), 2u);
  EXPECT_EQ(s->legacyApprovedAuditors.size(), 2u);
  ASSERT_EQ(s->approvalProblems.size(), 1u);
  EXPECT_EQ(s->approvalProblems[0],
            "conditions P-1 and p-1 differ only by case, so their approvals would share one "
            "file; rename one and approve it again");
  s->ApproveAuditor("p-1", {"x"});
  auto saved = Save(*s, root_);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(),
            "condition p-1 differs only by case from another approved condition, so their "
            "approvals would share one file; rename one");
  EXPECT_EQ(Read(".vexa/exit-conditions.yaml").find("x"), std::string::npos);
}

TEST_F(TempProject, OnlyTheFirst256ApprovalFilesAreRead) {
  for (int i = 0; i < 300; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "C-%03d", i);
    Write(std::string(".vexa/approvals/conditions/") + id + ".yaml",
          std::string("condition: ") + id + "\ncommand: h\n");
  }
  auto s = LoadState(root_);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->approvalProblems.size(), 1u);
  EXPECT_EQ(s->approvalProblems[0],
            "300 command approval files are in .vexa/approvals/conditions; the first 256 are "
            "read, so the commands the rest approve need approval");
  EXPECT_EQ(s->approvedAuditors.size(), 256u);
  EXPECT_TRUE(s->approvedAuditors.count("C-255"));
  EXPECT_FALSE(s->approvedAuditors.count("C-256"));
}

TEST_F(TempProject, OddApprovalFilesAreSkippedSilently) {
  Write(".vexa/approvals/conditions/PROJECT-1.yaml", "condition: PROJECT-2\ncommand: h\n");
  Write(".vexa/approvals/conditions/PROJECT-3.yaml",
        "condition: PROJECT-3\ncommand: h\n#" + std::string(20000, 'x') + "\n");
  Write(".vexa/approvals/conditions/PROJECT-4.yml", "condition: PROJECT-4\ncommand: h\n");
  fs::create_directories(root_ + "/.vexa/approvals/conditions/PROJECT-5.yaml");
  Write(".vexa/approvals/conditions/PROJECT-6.yaml", "condition: PROJECT-6\ncommand: h\n");
  auto s = LoadState(root_);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->approvalProblems.empty());
  EXPECT_EQ(s->approvedAuditors.size(), 1u);
  EXPECT_TRUE(s->approvedAuditors.count("PROJECT-6"));
}

TEST_F(TempProject, LinkedApprovalFolderIsNotReadNorWritten) {
  fs::create_directories(root_ + "/elsewhere");
  fs::create_directories(root_ + "/.vexa/approvals");
  fs::create_symlink(root_ + "/elsewhere", root_ + "/.vexa/approvals/conditions");
  Write("elsewhere/PROJECT-1.yaml", "condition: PROJECT-1\ncommand: h\n");
  Write(".vexa/exit-conditions.yaml", "approved_auditors:\n  PROJECT-2: h2\n");
  auto s = LoadState(root_);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->approvalProblems.size(), 1u);
  EXPECT_EQ(s->approvalProblems[0],
            ".vexa/approvals/conditions is a link; an approval is written only in the project's "
            "own folder; no command approval in it is read");
  EXPECT_EQ(s->approvedAuditors, (std::map<std::string, std::string>{{"PROJECT-2", "h2"}}));
  s->ApproveAuditor("PROJECT-1", {"x"});
  auto saved = Save(*s, root_);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(),
            ".vexa/approvals/conditions/PROJECT-1.yaml is a link; an approval is written only in "
            "the project's own folder");
}

TEST(ModeTest, ApplyMode) {
  OrgPolicy lockedEnforced;
  lockedEnforced.mode = {"enforced", {}, true};
  OrgPolicy lockedEmpty;
  lockedEmpty.mode.locked = true;
  ProjectState captured;
  captured.Capture(Own("PROJECT-1", {"x"}));

  struct Case {
    const OrgPolicy* policy;
    const ProjectState* state;
    std::string mode;
    std::optional<std::string> ecs;
    const ErrorId* err;
    std::string wantECs;
  } cases[] = {
      {nullptr, nullptr, "Enforced", std::nullopt, &kErrModeUnknown, ""},
      {&lockedEnforced, nullptr, "a-la-carte", std::nullopt, &kErrModeLocked, ""},
      {&lockedEnforced, nullptr, "enforced", std::nullopt, nullptr, ""},
      {&lockedEmpty, nullptr, "enforced", std::nullopt, &kErrModeLocked, ""},
      {&lockedEmpty, nullptr, "a-la-carte", std::nullopt, &kErrModeLocked, ""},
      {nullptr, &captured, "a-la-carte", std::nullopt, &kErrECsDecisionNeeded, ""},
      {nullptr, &captured, "a-la-carte", std::string("maybe"), &kErrECsDecisionUnknown, ""},
      {nullptr, &captured, "a-la-carte", std::string("honor"), nullptr, "honored"},
      {nullptr, &captured, "a-la-carte", std::string("ignore"), nullptr, "ignored"},
      {nullptr, &captured, "enforced", std::nullopt, nullptr, ""},
  };
  for (const Case& c : cases) {
    auto r = ApplyMode(c.policy, c.state, c.mode, c.ecs);
    if (c.err) {
      ASSERT_FALSE(r.ok()) << c.mode;
      EXPECT_TRUE(Is(r.error(), *c.err)) << c.mode << ": " << r.error().message();
    } else {
      ASSERT_TRUE(r.ok()) << c.mode << ": " << r.error().message();
      EXPECT_EQ(r->mode, c.mode);
      EXPECT_EQ(r->ecs, c.wantECs);
    }
  }
  EXPECT_TRUE(captured.mode.empty()) << "the given state is not changed";
  auto honored = ApplyMode(nullptr, &captured, "a-la-carte", std::string("honor"));
  ASSERT_TRUE(honored.ok());
  EXPECT_TRUE(ApplyMode(nullptr, &*honored, "a-la-carte", std::nullopt).ok());
}

TEST(ModeTest, LabelModeAndECsActive) {
  ProjectState honored;
  honored.ecs = "honored";
  ProjectState alacarte;
  alacarte.mode = "a-la-carte";
  OrgPolicy locked;
  locked.org = "acme";
  locked.version = 2;
  locked.mode = {"enforced", {}, true};
  OrgPolicy unlocked;
  unlocked.mode = {"enforced", {}, false};

  struct Case {
    const OrgPolicy* policy;
    const ProjectState* state;
    std::string label, mode;
    bool active;
  } cases[] = {
      {nullptr, nullptr, "none (library defaults)", "a-la-carte", false},
      {nullptr, &honored, "none (library defaults)", "a-la-carte", true},
      {&locked, &alacarte, "acme@2", "enforced", true},
      {&unlocked, &alacarte, "unnamed", "a-la-carte", false},
      {&unlocked, nullptr, "unnamed", "enforced", true},
  };
  for (const Case& c : cases) {
    auto [label, mode] = LabelMode(c.policy, c.state);
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(ECsActive(c.policy, c.state), c.active) << c.label << " " << c.mode;
  }
}

TEST(ModeTest, CommandGate) {
  const std::string tail =
      ". To run it yourself, switch with `/vexa:mode a-la-carte`. The project keeps its exit "
      "conditions, and you can return to enforced mode afterwards.";
  struct Case {
    std::string mode, command;
    bool asEngine, allowed;
    std::string reason;
  } cases[] = {
      {"a-la-carte", "/vexa:clarify", false, true, ""},
      {" Enforced ", "/vexa:clarify some question", true, false,
       "an unresolved question is settled by `/vexa:specify`"},
      {"enforced", "setup", false, false,
       "re-running setup would change the ground the conditions were verified against"},
      {"enforced", "Plan", false, false,
       "the engine runs plan as part of the sequence it controls"},
      {"enforced", "Plan", true, true, ""},
      {"enforced", "/vexa:conform\tnow", false, false,
       "the engine runs conform as part of the sequence it controls"},
      {"enforced", "review", false, true, ""},
  };
  for (const Case& c : cases) {
    CommandGate g = CommandAllowed(c.mode, c.command, c.asEngine);
    EXPECT_EQ(g.allowed, c.allowed) << c.command;
    if (!c.allowed) {
      EXPECT_EQ(g.reason, "This project is in enforced mode, where " + c.reason + tail);
    }
  }
}

}  // namespace
}  // namespace vexa::exitconditions
