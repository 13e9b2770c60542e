// The console-run guard and the `specify` commands that record a person's decisions and the
// project's mode, run as a user runs them against a throwaway project folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

const char* kOwnCondition =
    "developer:\n  - id: OWN-1\n    tier: project\n    dod_type: pipeline-scanning\n    provenance: developer\n";

TEST(ConsoleRunGuard, StationlessProcessMayNotDeploy_ButListsProjects) {
  Home home;
  ProcessRun r = RunVexa(home, {"services", "deploy", "shop", "img"}, {{"VEXA_CONSOLE_STARTED", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: console-run: vexa services deploy is refused: it runs only in a run of /vexa:deploy, and this "
            "process is a console run (VEXA_CONSOLE_STARTED is set) that names no run\n");
  ProcessRun strike = RunVexa(home, {"specify", "strike", "X"}, {{"VEXA_CONSOLE_STARTED", "1"}});
  EXPECT_EQ(strike.err.find("console-run"), std::string::npos) << strike.err;
}

TEST(ConsoleRunGuard, RunThatIsNotOpen_KeepsOnlyTheEveryRunForms) {
  Home home;
  home.Write("proj/.vexa/.keep", "");
  const std::string dir = home.path() + "/proj";
  ProcessRun deploy = RunVexa(home, {"services", "deploy", "shop", "img"}, {{"VEXA_RUN_ID", "r-1"}});
  EXPECT_EQ(deploy.status, 1);
  EXPECT_EQ(deploy.err,
            "Error: console-run: a command the console started does not run vexa services deploy in this form "
            "(VEXA_RUN_ID is set, which marks a console run); start it from the console\n");
  ProcessRun signoff = RunVexa(home, {"specify", "signoff", "X", "--dir", dir}, {{"VEXA_RUN_ID", "r-1"}});
  EXPECT_EQ(signoff.status, 1);
  EXPECT_NE(signoff.err.find("does not run vexa specify signoff in this form"), std::string::npos) << signoff.err;
  // The mode question passes the guard (the command itself then wants the run's project).
  ProcessRun ask = RunVexa(home, {"specify", "mode", "--allows", "plan"}, {{"VEXA_RUN_ID", "r-1"}});
  EXPECT_EQ(ask.err.find("console-run"), std::string::npos) << ask.err;
  ProcessRun set = RunVexa(home, {"specify", "mode", "enforced"}, {{"VEXA_RUN_ID", "r-1"}});
  EXPECT_NE(set.err.find("does not run vexa specify mode in this form"), std::string::npos) << set.err;
}

TEST(SpecifyStrike, LockedCondition_RefusedAndStateUnchanged) {
  Home home;
  const std::string state = "mode: enforced\nstrikes:\n  - PROJ-CI-GREEN\n";
  home.Write("proj/.vexa/exit-conditions.yaml", state);
  const std::string dir = home.path() + "/proj";
  ProcessRun r = RunVexa(home, {"specify", "strike", "VEXA-OBS-TRACES", "--dir", dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cannot strike VEXA-OBS-TRACES: it is locked by the org floor\n");
  EXPECT_EQ(home.Read("proj/.vexa/exit-conditions.yaml"), state);

  ProcessRun unknown = RunVexa(home, {"specify", "signoff", "NOPE", "--dir", dir});
  EXPECT_EQ(unknown.err, "Error: unknown exit condition \"NOPE\"\n");
  EXPECT_EQ(home.Read("proj/.vexa/exit-conditions.yaml"), state);
}

TEST(SpecifyDecisions, RecordedOnceEach_WaiverAndAttestationReplaced) {
  Home home;
  // Enforced: the project's conditions resolve, not only the baseline.
  home.Write("proj/.vexa/exit-conditions.yaml", "mode: enforced\n");
  const std::string dir = home.path() + "/proj";
  for (int i = 0; i < 2; ++i) {
    ProcessRun s = RunVexa(home, {"specify", "signoff", "PROJ-CI-GREEN", "--dir", dir});
    EXPECT_EQ(s.out,
              "signed off PROJ-CI-GREEN (takes effect only while the condition is OPEN and not machine-verifiable)\n");
    ProcessRun k = RunVexa(home, {"specify", "strike", "PROJ-CI-GREEN", "--dir", dir});
    EXPECT_EQ(k.out, "struck PROJ-CI-GREEN\n");
  }
  ProcessRun w = RunVexa(home, {"specify", "waive", "PROJ-CI-GREEN", "--dir", dir});
  EXPECT_EQ(w.out, "waived PROJ-CI-GREEN until indefinite\n");
  ProcessRun w2 = RunVexa(home, {"specify", "waive", "PROJ-CI-GREEN", "--dir", dir, "--until", "2030-01-31",
                                 "--reason", "later", "--by", "ana"});
  EXPECT_EQ(w2.out, "waived PROJ-CI-GREEN until 2030-01-31\n");
  ASSERT_EQ(RunVexa(home, {"specify", "attest", "sast", "--dir", dir, "--ref", "run-7"}).status, 0);
  ProcessRun a = RunVexa(home, {"specify", "attest", "sast", "--dir", dir});
  EXPECT_EQ(a.out, "attested sast\n");
  std::string yaml = home.Read("proj/.vexa/exit-conditions.yaml");
  const std::string head =
      "mode: enforced\nsignoffs:\n  - PROJ-CI-GREEN\nstrikes:\n  - PROJ-CI-GREEN\nwaivers:\n  PROJ-CI-GREEN:\n    reason: later\n"
      "    by: ana\n    until: \"2030-01-31\"\nattestations:\n  sast:\n    by: attest\n    at: \"";
  ASSERT_EQ(yaml.substr(0, head.size()), head) << yaml;
  EXPECT_EQ(yaml.size(), head.size() + std::string("2026-01-01T00:00:00Z\"\n").size()) << yaml;
  EXPECT_EQ(yaml.substr(yaml.size() - 3), "Z\"\n");
}

TEST(SpecifyMode, ShowSetAndAsk) {
  Home home;
  home.Write("proj/.vexa/.keep", "");
  const std::string dir = home.path() + "/proj";
  ProcessRun show = RunVexa(home, {"specify", "mode", "--dir", dir});
  EXPECT_EQ(show.out,
            "mode: a-la-carte\nexit conditions: dormant (only the Vexa baseline and, with discovery/, the discovery "
            "gates apply)\n");
  EXPECT_EQ(RunVexa(home, {"specify", "mode", "enforced", "--dir", dir}).out, "mode set to enforced\n");
  EXPECT_EQ(RunVexa(home, {"specify", "mode", "--dir", dir}).out, "mode: enforced\n");
  ProcessRun clarify = RunVexa(home, {"specify", "mode", "--dir", dir, "--allows", "clarify", "--as-engine"});
  EXPECT_EQ(clarify.status, 1);
  EXPECT_NE(clarify.err.find("where an unresolved question is settled by `/vexa:specify`"), std::string::npos);
  EXPECT_EQ(RunVexa(home, {"specify", "mode", "--dir", dir, "--allows", "/vexa:Plan now", "--as-engine"}).status, 0);
  ProcessRun bad = RunVexa(home, {"specify", "mode", "Enforced", "--dir", dir});
  EXPECT_EQ(bad.err, "Error: mode must be 'enforced' or 'a-la-carte'\n");
}

TEST(SpecifyMode, ALaCarteWithOwnConditions_NeedsADecision) {
  Home home;
  const std::string state = std::string("mode: enforced\n") + kOwnCondition;
  home.Write("proj/.vexa/exit-conditions.yaml", state);
  const std::string dir = home.path() + "/proj";
  ProcessRun r = RunVexa(home, {"specify", "mode", "a-la-carte", "--dir", dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: this project has exit conditions and auditors already; rerun with --exit-conditions=honor to "
            "keep checking them in à-la-carte mode, or --exit-conditions=ignore to set them aside\n");
  EXPECT_EQ(home.Read("proj/.vexa/exit-conditions.yaml"), state);
  ProcessRun maybe = RunVexa(home, {"specify", "mode", "a-la-carte", "--dir", dir, "--exit-conditions=maybe"});
  EXPECT_EQ(maybe.err, "Error: --exit-conditions must be 'honor' or 'ignore'\n");
  ProcessRun honor = RunVexa(home, {"specify", "mode", "a-la-carte", "--dir", dir, "--exit-conditions=honor"});
  EXPECT_EQ(honor.status, 0) << honor.err;
  EXPECT_EQ(honor.out,
            "mode set to a-la-carte\nexit conditions: honored (advisory — they are checked but do not block ship)\n");
}

TEST(SpecifyDocs, PrintsWhereTheDocumentIs) {
  Home home;
  home.Write("proj/.vexa/.keep", "");
  const std::string dir = home.path() + "/proj";
  ProcessRun none = RunVexa(home, {"specify", "docs", "--dir", dir});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out,
            "No rendered documentation found at docs/index.html\nRun /vexa:docs in your AI coding assistant to "
            "generate it.\n");
  home.Write("proj/docs/index.html", "<html></html>\n");
  ProcessRun found = RunVexa(home, {"specify", "docs", "--dir", dir, "--open"}, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, "Rendered documentation:\n  docs/index.html\n  file://" + dir +
                           "/docs/index.html\nOpen it in your browser to view the component reference and diagrams.\n");
  EXPECT_EQ(found.err.rfind("could not open browser: ", 0), 0u) << found.err;
}

}  // namespace
}  // namespace vexa::e2e
