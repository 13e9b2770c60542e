// `specify mode`: shows the project's effective mode, sets the project's own choice within what
// the company policy allows, and answers whether a command may run under the effective mode.
#include <memory>
#include <optional>
#include <string>

#include "internal/base/format.h"
#include "internal/exitconditions/policy.h"
#include "internal/exitconditions/state.h"
#include "internal/record/ideas.h"
#include "internal/record/start.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"
#include "internal/specifycmd/decisions.h"
#include "internal/specifycmd/project.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace mode_impl {

struct ModeFlags {
  std::string dir;
  std::string policy;
  std::string exitConditions;
  std::string allows;
  bool asEngine = false;
  std::string idea;
};

Result<void> answer(const std::string& root, const exitconditions::OrgPolicy* policy,
                    const exitconditions::ProjectState& state, const ModeFlags& f) {
  std::string mode = exitconditions::LabelMode(policy, &state).second;
  exitconditions::CommandGate gate = exitconditions::CommandAllowed(mode, f.allows, f.asEngine);
  if (gate.allowed) return Ok();
  std::string name = exitconditions::normalizeCommand(f.allows);
  if (!exitconditions::sequencedStep(name)) return Error(gate.reason);
  auto idea = record::Resolve(root, f.idea);
  if (!idea.ok()) {
    const record::store::RecordError* re = record::store::AsRecordError(idea.error());
    if (re != nullptr && re->Kind == "no-idea" && f.idea.empty()) {
      return Errorf(
          "%s; in enforced mode a station command runs for an idea: pass --idea, or run `vexa specify ideas adopt`, "
          "or switch with `/vexa:mode a-la-carte`",
          re->Msg);
    }
    return ideaErr(record::store::Refuse(409, "idea-unresolved",
                                         idea.error().message() + "; in Enforced mode every station command runs for an idea",
                                         "pass --idea with an idea from vexa specify idea list"));
  }
  Result<void> can = record::CanStart(root, *idea, name == "build" ? "implement" : name);
  if (!can.ok()) return ideaErr(can.error());
  return Ok();
}

Error modeRefusal(const Error& err, const std::string& mode) {
  if (Is(err, exitconditions::kErrModeLocked)) return Errorf("org policy locks the mode; %q is not permitted", mode);
  if (Is(err, exitconditions::kErrECsDecisionUnknown)) return Error("--exit-conditions must be 'honor' or 'ignore'");
  if (Is(err, exitconditions::kErrECsDecisionNeeded)) {
    return Error(
        "this project has exit conditions and auditors already; rerun with --exit-conditions=honor to keep checking "
        "them in à-la-carte mode, or --exit-conditions=ignore to set them aside");
  }
  return err;
}

Result<void> run(cli::Command& c, const cli::Args& args, const ModeFlags& f) {
  VEXA_CHECK(refuseConsoleOverrides(c, ""));
  std::string root = projectDir(f.dir);
  VEXA_TRY(std::string path, policyPathNoted(root, f.policy, c.ErrOrStderr()));
  std::optional<exitconditions::OrgPolicy> policy;
  if (!path.empty()) {
    auto loaded = exitconditions::LoadPolicy(path);
    if (!loaded.ok()) return loaded.error();
    policy = std::move(*loaded);
  }
  const exitconditions::OrgPolicy* pol = policy ? &*policy : nullptr;
  auto state = exitconditions::LoadState(root);
  if (!state.ok()) return state.error();
  if (!f.allows.empty()) return answer(root, pol, *state, f);
  std::ostream& out = c.OutOrStdout();
  if (args.size() == 1) {
    const std::string& mode = args[0];
    std::string ecs;
    VEXA_CHECK(record::store::WithConditionsLock(root, [&]() -> Result<void> {
      auto current = exitconditions::LoadState(root);
      if (!current.ok()) return current.error();
      std::optional<std::string> decision;
      if (!f.exitConditions.empty()) decision = f.exitConditions;
      auto next = exitconditions::ApplyMode(pol, &*current, mode, decision);
      if (!next.ok()) return modeRefusal(next.error(), mode);
      VEXA_CHECK(exitconditions::Save(*next, root));
      ecs = next->ecs;
      return Ok();
    }));
    out << Sprintf("mode set to %s\n", mode);
    if (mode == exitconditions::kModeALaCarte) {
      if (ecs == "honored") {
        out << "exit conditions: honored (advisory — they are checked but do not block ship)\n";
      } else if (ecs == "ignored") {
        out << "exit conditions: ignored (set aside; rerun with --exit-conditions=honor to bring them back)\n";
      } else {
        out << "exit conditions: dormant (ask for them to start using them)\n";
      }
    }
    return Ok();
  }
  out << Sprintf("mode: %s%s\n", exitconditions::LabelMode(pol, &*state).second,
                 pol != nullptr && pol->mode.locked ? " (locked by org policy)" : "");
  if (!exitconditions::ECsActive(pol, &*state)) {
    out << "exit conditions: dormant (only the Vexa baseline and, with discovery/, the discovery gates apply)\n";
  }
  return Ok();
}

}  // namespace mode_impl

cli::Command sddModeCommand() {
  auto f = std::make_shared<mode_impl::ModeFlags>();
  cli::Command cmd({
      .use = "mode [enforced|a-la-carte]",
      .short_help = "Show or set the local project mode.",
      .long_help =
          "[Incubating] With no org policy and no project override, the effective mode is a-la-carte and the ship "
          "gate is advisory. An org policy may set a different default and lock it; when the mode is locked, only "
          "the org-allowed mode or modes can be set, so a locked enforced mode cannot be dropped to à-la-carte to "
          "bypass the ship gate.\n\nIn a-la-carte mode the exit-condition set is dormant until asked for: only the "
          "Vexa intrinsic baseline resolves, plus the discovery gates in a project with a discovery/ folder, and "
          "no auditors are created. --exit-conditions=honor starts checking conditions (still advisory) and "
          "--exit-conditions=ignore sets them aside. Switching a project that already has exit conditions and "
          "auditors to a-la-carte requires one of the two, so the choice is never made silently.",
      .args = cli::MaximumNArgs(1),
      .run = [f](cli::Command& c, const cli::Args& args) -> Result<void> { return mode_impl::run(c, args, *f); },
      .silence_usage = true,
  });
  cmd.Flags().String(&f->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&f->policy, "policy", "", "path to an org governance policy-as-code file (policy.yaml)");
  cmd.Flags().String(&f->exitConditions, "exit-conditions", "",
                     "in à-la-carte mode, whether to 'honor' or 'ignore' existing exit conditions");
  cmd.Flags().String(&f->allows, "allows", "",
                     "ask whether a named command may be run under the effective mode; exits 1 when it may not");
  cmd.Flags().Bool(&f->asEngine, "as-engine", false,
                   "ask as the engine carrying the command out as part of its sequence, rather than as a person "
                   "invoking it");
  cmd.Flags().String(&f->idea, "idea", "",
                     "with --allows, the idea the command runs for (pass it, or a branch named for the idea is used)");
  return cmd;
}

}  // namespace vexa::specifycmd
