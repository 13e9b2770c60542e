#include "internal/specifycmd/ship.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/specify/idea_sources.h"
#include "internal/exitconditions/locator.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/state.h"
#include "internal/exitconditions/verdict.h"
#include "internal/process/capture.h"
#include "internal/process/group.h"
#include "internal/record/console_run.h"
#include "internal/record/derive.h"
#include "internal/record/derived.h"
#include "internal/record/ideas.h"
#include "internal/record/mocks.h"
#include "internal/record/runstore.h"
#include "internal/record/ship.h"
#include "internal/record/store/refusal.h"
#include "internal/specifycmd/idea_shared.h"
#include "internal/specifycmd/project.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace ship_impl {

// How long the hand-over waits for the service's makeup.
constexpr std::chrono::seconds kHandOverMakeupLimit{45};

std::string consoleRunID() {
  const char* run = std::getenv("VEXA_RUN_ID");
  return run != nullptr ? run : "";
}

// The screens a ship wrote or removed, each once, from the files it touched.
std::vector<std::string> screenNames(const std::vector<std::string>& paths) {
  constexpr std::string_view kDir = ".vexa/screens/";
  std::vector<std::string> names;
  for (const std::string& p : paths) {
    std::string_view v = p;
    if (!v.starts_with(kDir)) continue;
    v.remove_prefix(kDir.size());
    size_t dot = v.rfind('.');
    std::string name(v.substr(0, dot));
    if (names.empty() || names.back() != name) names.push_back(std::move(name));
  }
  return names;
}

struct ShipFlags {
  std::string policy;
  std::string dir;
  bool execute = false;
  std::string serviceURL;
  std::string idea;
};

Result<void> run(command::Env& env, cli::Command& c, const cli::Args& args, const ShipFlags& f) {
  const std::string folder = args.size() == 2 ? args[1] : std::string();
  VEXA_CHECK(refuseConsoleOverrides(c, folder));
  const std::string& tier = args[0];
  if (tier != exitconditions::kShipReview && tier != exitconditions::kShipRelease) {
    return Errorf("ship target must be 'review' or 'release', got %q", tier);
  }
  if (!f.idea.empty()) {
    if (tier != exitconditions::kShipRelease)
      return Error("--idea names the idea a release ships; a review ships no idea");
    if (!consoleRunID().empty()) return Error("a command the console started ships its run's idea and takes no --idea");
  }
  const std::string root = projectDir(args.size() == 2 ? args[1] : f.dir);
  std::ostream& out = c.OutOrStdout();
  VEXA_TRY(std::string policyPath, policyPathNoted(root, f.policy, c.ErrOrStderr()));
  auto scope = shipScope(root, tier, f.idea);
  if (!scope.ok()) return ideaErr(scope.error());
  exitconditions::ServiceLocator locator;
  locator.url = f.serviceURL;
  locator.serviceURLFlag = true;
  VEXA_TRY(exitconditions::ShipResolution r,
           resolveShipProject()(root, policyPath, tier, locator, scope->idea, scope->spec));
  const exitconditions::OrgPolicy* policy = r.project.policy ? &*r.project.policy : nullptr;
  const std::string mode = exitconditions::LabelMode(policy, &r.project.state).second;
  if (r.blocked) {
    out << r.author.Line() << "\n";
    return Errorf(
        "refusing to ship %s: %d author-time condition(s) not green — author-time is the precondition for every "
        "ship target, fix these first",
        tier, r.author.red + r.author.open);
  }
  exitconditions::Verdict v = exitconditions::Assess(r.project.conditions, tier, ideaNow()());
  out << v.Line() << "\n";
  const bool ready = v.state == exitconditions::kReadyToShip;
  if (!ready && mode != exitconditions::kModeALaCarte) {
    return Errorf("refusing to ship %s in enforced mode: %s", tier, v.state);
  }
  std::string idea;
  if (tier == exitconditions::kShipRelease) {
    auto shipped = shipIdea(root, f.idea);
    if (!shipped.ok()) return Errorf("refusing to ship %s: %w", tier, ideaErr(shipped.error()));
    idea = *shipped;
    if (!idea.empty()) {
      Result<void> mocks = record::MocksReady(root, idea);
      if (!mocks.ok()) return Errorf("refusing to ship %s: %w", tier, ideaErr(mocks.error()));
    }
  }
  std::optional<record::ShipOverride> over;
  if (!ready) {
    out << "\n(à-la-carte mode: proceeding despite unmet conditions)\n";
    over = record::ShipOverride{v.red, v.open};
  }
  const std::string headline = ready ? Sprintf("READY_TO_SHIP (%s)", tier)
                                     : Sprintf("à-la-carte OVERRIDE — shipping %s despite unmet conditions", tier);
  // Steps come only from a policy that loaded: a policy that cannot be read ended the command.
  const std::vector<exitconditions::ShipStep> none;
  const std::vector<exitconditions::ShipStep>& steps = policy != nullptr ? policy->ship.steps : none;
  if (steps.empty()) {
    out << "\n"
        << Sprintf("%s — no org ship steps defined (add them under ship.steps in policy.yaml).", headline) << "\n";
    if (!f.execute) {
      out << "\n(dry run — pass --execute to ship)\n";
      return Ok();
    }
    VEXA_CHECK(shipScreens(root, idea, out));
    recordShip(env, root, f.idea, tier, 0, over, out);
    return Ok();
  }
  out << "\n" << Sprintf("%s (mode: %s) — ship steps:", headline, mode) << "\n";
  for (const exitconditions::ShipStep& s : steps) out << Sprintf("  - %s: %s", s.name, s.action) << "\n";
  if (!f.execute) {
    out << "\n(dry run — pass --execute to run these steps)\n";
    return Ok();
  }
  VEXA_CHECK(shipScreens(root, idea, out));
  for (const exitconditions::ShipStep& s : steps) {
    out << "\n" << Sprintf("$ %s", s.action) << "\n";
    out.flush();
    Result<void> done = shipExec(root, s.action, out, c.ErrOrStderr());
    if (!done.ok()) return Errorf("ship step %q failed: %w", s.name, done.error());
  }
  out << "\nshipped.\n";
  recordShip(env, root, f.idea, tier, static_cast<int64_t>(steps.size()), over, out);
  return Ok();
}

}  // namespace ship_impl

ShipResolver& resolveShipProject() {
  static ShipResolver resolve = exitconditions::ResolveProjectShip;
  return resolve;
}

Result<std::string> shipIdea(const std::string& root, const std::string& idea) {
  const std::string run = ship_impl::consoleRunID();
  if (!run.empty()) {
    std::optional<record::ConsoleRun> open = record::openConsoleRun(root, run);
    return open ? open->idea : std::string();
  }
  if (!idea.empty()) return record::Resolve(root, idea);
  auto byBranch = record::Resolve(root, "");
  if (byBranch.ok()) return byBranch;
  const record::store::RecordError* re = record::store::AsRecordError(byBranch.error());
  if (re != nullptr && re->Kind == "no-idea") return std::string();
  return byBranch.error();
}

Result<ShipScoped> shipScope(const std::string& root, const std::string& tier, const std::string& idea) {
  if (tier != exitconditions::kShipRelease) return ShipScoped{};
  VEXA_TRY(std::string id, shipIdea(root, idea));
  if (id.empty()) return ShipScoped{};
  VEXA_TRY(record::IdeaScoped scoped, record::IdeaScope(root, id, ""));
  return ShipScoped{scoped.idea, scoped.spec};
}

Result<void> shipScreens(const std::string& root, const std::string& idea, std::ostream& out) {
  if (idea.empty()) return Ok();
  record::ShipResult shipped = record::ShipMocks(root, idea, ideaNow()());
  if (shipped.error) return Errorf("refusing to ship release: %w", ideaErr(*shipped.error));
  std::vector<std::string> names = ship_impl::screenNames(shipped.paths);
  if (!names.empty()) {
    out << Sprintf("The idea's accepted mocks are the project's screens: %s", text::Join(names, ", ")) << "\n";
  }
  return Ok();
}

Result<void> shipExec(const std::string& root, const std::string& action, std::ostream& out, std::ostream& err) {
  process::Command cmd{.program = "/bin/sh", .args = {"-c", action}, .dir = root};
  cmd.stdin_ = process::Stdio::Null();
  cmd.stdout_ = process::Stdio::Pipe();
  cmd.stderr_ = process::Stdio::Pipe();
  VEXA_TRY(process::Group group, process::StartGroup(cmd));
  // Passed on as it comes, so that a long step shows its progress.
  auto pumped = process::PumpOutputs(group.StdoutFd(), group.StderrFd(), -1, [&](int stream, std::string_view piece) {
    std::ostream& to = stream == 1 ? out : err;
    to << piece;
    to.flush();
  });
  if (!pumped.ok()) {
    group.Stop(std::chrono::milliseconds(0));
    (void)group.Wait();
    return pumped.error();
  }
  VEXA_TRY(process::ExitStatus status, group.Wait());
  if (status.signal != 0) {
    std::string name = ::strsignal(status.signal);
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return Errorf("signal: %s", name);
  }
  if (!status.Success()) return Errorf("exit status %d", status.code);
  return Ok();
}

std::string shipRun(const std::string& root, const std::string& idea) {
  const std::string run = ship_impl::consoleRunID();
  if (!run.empty()) return run;
  auto id = record::Resolve(root, idea);
  if (!id.ok()) return "";
  // Without readable sources the idea's own record still finds it.
  auto sources = companion::specify::IdeaSources(root);
  record::Sources src = sources.ok() ? std::move(*sources) : record::Sources{};
  auto derived = record::Find(root, nullptr, ideaNow()(), *id, src);
  if (!derived.ok() || !derived->running || derived->running->Station != "ship") return "";
  return derived->running->run.id;
}

void recordShip(const command::Env& env, const std::string& root, const std::string& idea, const std::string& tier,
                int64_t steps, const std::optional<record::ShipOverride>& over, std::ostream& out) {
  if (tier != exitconditions::kShipRelease) return;
  const std::string run = shipRun(root, idea);
  if (run.empty()) return;
  auto who = ideaWho(env, root);
  if (!who.ok()) {
    out << Sprintf("The idea's record was not updated: %v", who.error()) << "\n";
    return;
  }
  const record::Time now = ideaNow()();
  auto event = record::Shipped(root, run, now, record::Ship{steps, over}, *who);
  if (!event.ok()) {
    out << Sprintf("The idea's record was not updated: %v", ideaErr(event.error())) << "\n";
    return;
  }
  if (!event->has_value()) return;
  out << "The idea is handed over to internal systems.\n";
  MakeupReadFunc read = makeupReader() ? makeupReader()(ship_impl::kHandOverMakeupLimit)
                                       : noMakeupReader(ship_impl::kHandOverMakeupLimit);
  Result<void> fp = record::Fingerprint(root, run, now, read, *who);
  if (!fp.ok()) out << Sprintf("The idea's makeup was not recorded: %v", ideaErr(fp.error())) << "\n";
}

cli::Command sddShipCommand(command::Env& env) {
  auto f = std::make_shared<ship_impl::ShipFlags>();
  command::Env* e = &env;
  cli::Command cmd({
      .use = "ship <review|release> [directory]",
      .short_help = "Ship the project when all in-scope exit conditions are satisfied.",
      .long_help =
          "[Incubating] Evaluate exit conditions against the requested ship target and, if the verdict is "
          "READY_TO_SHIP, run the company-authored ship steps (from --policy); refuse to ship otherwise.\n\nThe "
          "tier argument is required:\n  review   verify author-time and review-time conditions (open the change "
          "for team review)\n  release  verify author-time, review-time, and release-time conditions (release to "
          "production)\n\nAuthor-time is a precondition, not a ship target: every ship requires every author-time "
          "condition to be green regardless of the requested tier. Author-time conditions are evaluated first, on "
          "their own, and in enforced mode a ship that fails them stops there, so the review-time and release-time "
          "auditors never run. An active waiver satisfies the precondition as it satisfies any other "
          "condition.\n\nShip steps are shown but NOT executed unless --execute is passed; --execute runs the "
          "policy's commands with your user's rights, in the project directory. Without --execute nothing is "
          "written, neither the project's screens nor the idea's hand-over, even when no ship steps are defined.",
      .args = cli::RangeArgs(1, 2),
      .run = [f, e](cli::Command& c, const cli::Args& args) -> Result<void> { return ship_impl::run(*e, c, args, *f); },
      .silence_usage = true,
  });
  cmd.Flags().String(&f->policy, "policy", "", "path to an org governance policy-as-code file (policy.yaml)");
  cmd.Flags().String(&f->dir, "dir", "", "project directory (default: current directory or positional arg)");
  cmd.Flags().Bool(&f->execute, "execute", false, "actually run the ship steps (default: dry run)");
  cmd.Flags().String(&f->serviceURL, "service-url", "",
                     "base URL of the running service for the live-service conditions (default: the service the "
                     "local runtime runs from the project directory)");
  cmd.Flags().String(&f->idea, "idea", "",
                     "with release, the idea the release ships (default: the one a branch named for it is on)");
  return cmd;
}

}  // namespace vexa::specifycmd
