#include "internal/specifycmd/decisions.h"

#include <algorithm>
#include <memory>
#include <string>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/state.h"
#include "internal/specifycmd/project.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace decisions_impl {

struct ConditionFlags {
  std::string dir;
  std::string policy;
  std::string until;
  std::string reason;
  std::string by;
  std::string ref;
};

// The resolved condition of the project whose id is `id`, with the company policy.
struct Found {
  exitconditions::ResolvedCondition condition;
  std::optional<exitconditions::OrgPolicy> policy;
};

Result<Found> findCondition(cli::Command& c, const std::string& root, const ConditionFlags& f,
                            const std::string& id) {
  auto resolution = ecResolveStatic(root, f.policy, c.ErrOrStderr());
  if (!resolution.ok()) return resolution.error();
  for (exitconditions::ResolvedCondition& rc : resolution->conditions) {
    if (rc.id == id) return Found{std::move(rc), std::move(resolution->policy)};
  }
  return Errorf("unknown exit condition %q", id);
}

void addOnce(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

void dirAndPolicy(cli::Command& cmd, ConditionFlags* f) {
  cmd.Flags().String(&f->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&f->policy, "policy", "", "path to an org governance policy-as-code file (policy.yaml)");
}

}  // namespace decisions_impl

cli::Command sddSignoffCommand() {
  auto f = std::make_shared<decisions_impl::ConditionFlags>();
  cli::Command cmd({
      .use = "signoff <condition-id>",
      .short_help = "Record a human sign-off that closes an exit condition.",
      .args = cli::ExactArgs(1),
      .run = [f](cli::Command& c, const cli::Args& args) -> Result<void> {
        std::string root = projectDir(f->dir);
        VEXA_CHECK(decisions_impl::findCondition(c, root, *f, args[0]));
        VEXA_CHECK(ecMutate(root, [&](exitconditions::ProjectState& s) -> Result<void> {
          decisions_impl::addOnce(s.signoffs, args[0]);
          return Ok();
        }));
        c.OutOrStdout() << Sprintf(
            "signed off %s (takes effect only while the condition is OPEN and not machine-verifiable)\n", args[0]);
        return Ok();
      },
      .silence_usage = true,
  });
  decisions_impl::dirAndPolicy(cmd, f.get());
  return cmd;
}

cli::Command sddStrikeCommand() {
  auto f = std::make_shared<decisions_impl::ConditionFlags>();
  cli::Command cmd({
      .use = "strike <condition-id>",
      .short_help = "Strike (turn off) an inapplicable, non-locked exit condition.",
      .args = cli::ExactArgs(1),
      .run = [f](cli::Command& c, const cli::Args& args) -> Result<void> {
        std::string root = projectDir(f->dir);
        VEXA_TRY(decisions_impl::Found found, decisions_impl::findCondition(c, root, *f, args[0]));
        if (found.condition.locked) return Errorf("cannot strike %s: it is locked by the org floor", args[0]);
        VEXA_CHECK(ecMutate(root, [&](exitconditions::ProjectState& s) -> Result<void> {
          decisions_impl::addOnce(s.strikes, args[0]);
          return Ok();
        }));
        c.OutOrStdout() << Sprintf("struck %s\n", args[0]);
        return Ok();
      },
      .silence_usage = true,
  });
  decisions_impl::dirAndPolicy(cmd, f.get());
  return cmd;
}

cli::Command sddWaiveCommand() {
  auto f = std::make_shared<decisions_impl::ConditionFlags>();
  cli::Command cmd({
      .use = "waive <condition-id>",
      .short_help = "Attach a time-bound waiver to a still-active exit condition.",
      .long_help =
          "[Incubating] A waiver is a modifier on a still-active exit condition: the condition stays visible with "
          "its unmet state, annotated with who waived it, why, and until when.\n\nWaiving a locked floor "
          "condition requires the org's waiver policy to permit it (and, where the policy requires one, an "
          "approver given with --by).",
      .args = cli::ExactArgs(1),
      .run = [f](cli::Command& c, const cli::Args& args) -> Result<void> {
        std::string root = projectDir(f->dir);
        VEXA_TRY(decisions_impl::Found found, decisions_impl::findCondition(c, root, *f, args[0]));
        exitconditions::Waiver w{.reason = f->reason, .by = f->by, .until = f->until.empty() ? "indefinite" : f->until};
        if (found.policy) {
          Result<void> allowed = found.policy->CheckWaiver(found.condition.level, w, ideaNow()());
          if (!allowed.ok()) return Errorf("cannot waive %s: %w", args[0], allowed.error());
        } else if (found.condition.locked) {
          return Errorf("cannot waive %s: it is a locked floor condition", args[0]);
        }
        VEXA_CHECK(ecMutate(root, [&](exitconditions::ProjectState& s) -> Result<void> {
          s.waivers[args[0]] = w;
          return Ok();
        }));
        c.OutOrStdout() << Sprintf("waived %s until %s\n", args[0], w.until);
        return Ok();
      },
      .silence_usage = true,
  });
  decisions_impl::dirAndPolicy(cmd, f.get());
  cmd.Flags().String(&f->until, "until", "", "expiration date (YYYY-MM-DD), or 'indefinite' (default)");
  cmd.Flags().String(&f->reason, "reason", "", "why the condition is waived");
  cmd.Flags().String(&f->by, "by", "", "who authorized the waiver");
  return cmd;
}

cli::Command sddAttestCommand() {
  auto f = std::make_shared<decisions_impl::ConditionFlags>();
  cli::Command cmd({
      .use = "attest <key>",
      .short_help = "Record an attestation that a delegated check ran externally, or a harness was activated.",
      .long_help =
          "[Incubating] A delegated check runs in an external system (a central static-analysis service, a "
          "security event monitor) or reflects a judgment vexa cannot make. Recording an attestation, a receipt "
          "the engine trusts in place of running the check, resolves the condition or covers the harness "
          "capability.\n\nThe key is an exit condition id or a harness capability name (for example sast).",
      .args = cli::ExactArgs(1),
      .run = [f](cli::Command& c, const cli::Args& args) -> Result<void> {
        std::string root = projectDir(f->dir);
        exitconditions::Attestation a{.ref = f->ref, .by = "attest", .at = FormatRFC3339(ideaNow()())};
        VEXA_CHECK(ecMutate(root, [&](exitconditions::ProjectState& s) -> Result<void> {
          s.attestations[args[0]] = a;
          return Ok();
        }));
        c.OutOrStdout() << Sprintf("attested %s\n", args[0]);
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&f->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().String(&f->ref, "ref", "", "receipt reference (run URL, signature, or rubric hash)");
  return cmd;
}

}  // namespace vexa::specifycmd
