#include "internal/specifycmd/conform.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "internal/exitconditions/locator.h"
#include "internal/exitconditions/manifest.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/results.h"
#include "internal/exitconditions/state.h"
#include "internal/exitconditions/verdict.h"
#include "internal/record/runstore.h"
#include "internal/specifycmd/project.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace conform_impl {

struct ConformFlags {
  std::string policy;
  std::string dir;
  std::string serviceURL;
  std::string idea;
  std::string mode;  // status only
};

// What both commands settle before they look at the conditions: the project folder, the policy
// to evaluate under and the idea the results belong to.
struct Setting {
  std::string root;
  std::string policyPath;
  record::IdeaScoped scope;
};

Result<Setting> settle(cli::Command& c, const cli::Args& args, const ConformFlags& f) {
  std::string folder = args.size() == 1 ? args[0] : std::string();
  VEXA_CHECK(refuseConsoleOverrides(c, folder));
  Setting s;
  s.root = projectDir(args.size() == 1 ? args[0] : f.dir);
  VEXA_TRY(s.policyPath, policyPathNoted(s.root, f.policy, c.ErrOrStderr()));
  const char* run = std::getenv("VEXA_RUN_ID");
  auto scope = record::IdeaScope(s.root, f.idea, run != nullptr ? run : "");
  if (!scope.ok()) return ideaErr(scope.error());
  s.scope = std::move(*scope);
  return s;
}

Result<void> conform(cli::Command& c, const cli::Args& args, const ConformFlags& f) {
  VEXA_TRY(Setting s, settle(c, args, f));
  exitconditions::ServiceLocator locator;
  locator.url = f.serviceURL;
  locator.serviceURLFlag = true;
  VEXA_TRY(exitconditions::ProjectResolution r,
           resolveConformProject()(s.root, s.policyPath, s.scope.idea, s.scope.spec, locator));
  const exitconditions::OrgPolicy* policy = r.policy ? &*r.policy : nullptr;
  auto [policyLabel, modeLabel] = exitconditions::LabelMode(policy, &r.state);
  // Recorded before anything is printed, so that what status shows next agrees with this run
  // even when the verdict fails the command.
  VEXA_CHECK(exitconditions::RecordResults(s.root, s.scope.idea, r.conditions));
  std::ostream& out = c.OutOrStdout();
  out << exitconditions::RenderManifest(r.conditions, modeLabel, policyLabel);
  exitconditions::Verdict v = exitconditions::Assess(r.conditions, exitconditions::kShipRelease, ideaNow()());
  out << "\n";
  std::string headsUp = exitconditions::UncheckedHeadsUp(r.conditions, &r.state);
  if (!headsUp.empty()) out << headsUp << "\n\n";
  out << v.Line() << "\n";
  if (v.state != exitconditions::kReadyToShip) return Errorf("not ready: %s", v.state);
  return Ok();
}

Result<void> status(cli::Command& c, const cli::Args& args, const ConformFlags& f) {
  VEXA_TRY(Setting s, settle(c, args, f));
  VEXA_TRY(exitconditions::ProjectResolution r,
           exitconditions::ResolveProjectRecorded(s.root, s.policyPath, s.scope.idea));
  const exitconditions::OrgPolicy* policy = r.policy ? &*r.policy : nullptr;
  auto [policyLabel, modeLabel] = exitconditions::LabelMode(policy, &r.state);
  // Only the label changes: the state keeps its mode.
  if (!f.mode.empty()) modeLabel = f.mode;
  std::ostream& out = c.OutOrStdout();
  out << exitconditions::RenderManifest(r.conditions, modeLabel, policyLabel);
  std::string headsUp = exitconditions::UncheckedHeadsUp(r.conditions, &r.state);
  if (!headsUp.empty()) out << "\n" << headsUp << "\n";
  return Ok();
}

void commonFlags(cli::Command& cmd, ConformFlags* f) {
  cmd.Flags().String(&f->policy, "policy", "", "path to an org governance policy-as-code file (policy.yaml)");
}

void dirFlag(cli::Command& cmd, ConformFlags* f) {
  cmd.Flags().String(&f->dir, "dir", "", "project directory (default: current directory or positional arg)");
}

}  // namespace conform_impl

ConformResolver& resolveConformProject() {
  static ConformResolver resolve = exitconditions::ResolveProjectWith;
  return resolve;
}

cli::Command sddConformCommand() {
  auto f = std::make_shared<conform_impl::ConformFlags>();
  cli::Command cmd({
      .use = "conform [directory]",
      .short_help = "Evaluate exit conditions and report the engine verdict.",
      .long_help =
          "[Incubating] Evaluate the resolved exit conditions against the project, running the auditors that are "
          "available, print the Definition-of-Done manifest, then report the engine verdict: READY_TO_SHIP or "
          "NOT_READY.\n\nA NOT_READY verdict says what blocks and what to do next: conditions open with reason "
          "needs-user-action wait on you, conditions open with reason blocked-outside-project need a tool or a "
          "policy change beyond this project, and stale greens need their auditor re-run.\n\nThe verdict is "
          "assessed against the release tier, so it covers every applicable condition at every ship tier.\n\nRun "
          "for an idea (--idea, or the idea of the console run VEXA_RUN_ID names), the discovery conditions on a "
          "spec (model plan, baseline, citations of findings, and whether a user interface needs approved mocks) "
          "read only the spec the idea links; run for no idea, they read every spec.\n\nExits non-zero unless the "
          "verdict is READY_TO_SHIP, so it can gate CI or ship.",
      .example = "  vexa specify conform\n  vexa specify conform --policy ./policy.yaml\n"
                 "  vexa specify conform --idea 0001-checkout",
      .args = cli::MaximumNArgs(1),
      .run = [f](cli::Command& c, const cli::Args& args) -> Result<void> { return conform_impl::conform(c, args, *f); },
      .silence_usage = true,
  });
  conform_impl::commonFlags(cmd, f.get());
  conform_impl::dirFlag(cmd, f.get());
  cmd.Flags().String(&f->serviceURL, "service-url", "",
                     "base URL of the running service for the live-service conditions (default: the service the "
                     "local runtime runs from the project directory)");
  cmd.Flags().String(&f->idea, "idea", "",
                     "the idea Conform runs for: the discovery conditions on a spec read only its linked spec "
                     "(default: the console run's idea, else none, which reads every spec)");
  return cmd;
}

cli::Command sddStatusCommand() {
  auto f = std::make_shared<conform_impl::ConformFlags>();
  cli::Command cmd({
      .use = "status [directory]",
      .short_help = "Show the exit-condition Definition-of-Done manifest.",
      .long_help =
          "[Incubating] Resolve the exit-condition library against a company governance floor (policy-as-code) and "
          "the project's own state, then render the dense Definition-of-Done manifest: every condition grouped by "
          "tier with its lock, on/off, status and provenance. Struck, waived and signed-off conditions reflect the "
          "project state, so the view agrees with 'conform'.\n\nAuditors are not run: each condition shows the "
          "result the last 'vexa specify conform' recorded for the scope asked about (an idea's, through --idea or "
          "the console run, or none), and a green the project has changed since shows as stale.\n\nWith --policy "
          "pointing at a company 'vexa-specify-governance' policy.yaml you can see conditions lock (ALWAYS-APPLY), "
          "defaults get struck (turned off) and company exit conditions appear.",
      .example = "  vexa specify status\n  vexa specify status --policy ./policy.yaml",
      .args = cli::MaximumNArgs(1),
      .run = [f](cli::Command& c, const cli::Args& args) -> Result<void> { return conform_impl::status(c, args, *f); },
      .silence_usage = true,
  });
  conform_impl::commonFlags(cmd, f.get());
  cmd.Flags().String(&f->mode, "mode", "", "override the displayed mode label (enforced|a-la-carte)");
  conform_impl::dirFlag(cmd, f.get());
  cmd.Flags().String(&f->idea, "idea", "",
                     "show the results Conform recorded for this idea (default: the console run's idea, else none)");
  return cmd;
}

}  // namespace vexa::specifycmd
