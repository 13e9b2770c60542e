#include "internal/specifycmd/extension.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/discovery/model/declared.h"
#include "internal/exitconditions/builtin_auditors.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/state.h"
#include "internal/specifycmd/condition_lookup.h"
#include "internal/specifycmd/project.h"

namespace vexa::specifycmd {
namespace extension_impl {

// What `--params` gives: nothing when empty, else a JSON object in compact form.
Result<std::string> paramsObject(const std::string& text) {
  if (text.empty()) return std::string();
  auto doc = json::Parse(text);
  if (!doc.ok()) return Errorf("--params is not a JSON object: %w", doc.error());
  if (!doc->is_object()) {
    return Errorf("--params is not a JSON object: %w",
                  Error(Sprintf("json: cannot read %s into an object", std::string(doc->type_name()))));
  }
  return json::Dump(*doc);
}

// The request a verification sends for `kind`.
Result<extension::Request> verifyRequest(const std::string& kind, const std::string& root,
                                         const ResolvedExtension& ext, const std::string& condition) {
  extension::Request req;
  req.version = extension::kVersion;
  req.project.root = root;
  if (kind == extension::kKindProbe) {
    req.kind = kind;
    req.probe = extension::ProbeAsk{"verify", "read"};
    req.capabilities["source"]["root"] = root;
    return req;
  }
  if (kind == extension::kKindAuditor) {
    req.kind = kind;
    extension::Condition c;
    c.id = condition.empty() ? "VERIFY-EXAMPLE" : condition;
    c.invariant = "a request put by `vexa specify extension verify`";
    c.params = ext.params;
    req.condition = c;
    return req;
  }
  return Error("kind must be 'auditor' or 'probe'");
}

}  // namespace extension_impl

Result<AppliedCondition> appliedCondition(const std::string& root, const std::string& policy, const std::string& id) {
  VEXA_TRY(exitconditions::ProjectState state, exitconditions::LoadState(root));
  std::optional<exitconditions::OrgPolicy> org;
  if (!policy.empty()) {
    VEXA_TRY(org, exitconditions::LoadPolicy(policy));
  }
  for (exitconditions::ResolvedCondition& rc : exitconditions::ResolveScoped(root, org ? &*org : nullptr, &state)) {
    if (rc.id == id) return AppliedCondition{std::move(state), std::move(rc)};
  }
  return Errorf("no condition %q applies to this project", id);
}

Result<ResolvedExtension> resolveExtension(const std::string& root, const std::vector<std::string>& args,
                                           const std::string& condition, const std::string& policy,
                                           const std::string& params) {
  VEXA_TRY(std::string given, extension_impl::paramsObject(params));
  if (!args.empty()) return ResolvedExtension{args, given};
  if (condition.empty()) return Error("name the command after '--', or name a condition with --condition");

  VEXA_TRY(AppliedCondition applied, appliedCondition(root, policy, condition));
  const exitconditions::ResolvedCondition& rc = applied.condition;
  if (!rc.auditor) return Errorf("%s declares no auditor; its check is %q", rc.id, rc.check);
  const exitconditions::AuditorSpec& spec = *rc.auditor;
  if (auto checked = exitconditions::CheckCommand(spec.run); !checked.ok()) {
    return Errorf("%s: %s; change its command so every argument keeps to that rule", rc.id,
                  checked.error().message());
  }
  if (!exitconditions::AuditorApproved(&applied.state, rc)) {
    return Errorf(
        "%s has not been approved to run its command (%s); approve it with vexa_ec_approve, or name the command "
        "after -- to verify it directly",
        rc.id, discovery::model::ShowCommand(spec.run));
  }
  ResolvedExtension out{spec.run, given};
  if (out.params.empty()) {
    // The parameters the condition declares, in the form its auditor is sent them.
    extension::Request declared = exitconditions::AuditorRequest(root, rc.id, "", "", spec);
    if (declared.condition) out.params = declared.condition->params;
  }
  return out;
}

void renderReport(std::ostream& out, const extension::VerifyReport& report) {
  out << Sprintf("verifying [%s] as %s\n\n", text::Join(report.words, " "), report.kind);
  int mustFailed = 0;
  int otherFailed = 0;
  for (const extension::CheckResult& check : report.checks) {
    out << Sprintf("  %s %-18s %s\n", check.passed ? "✓" : "✗", check.name, check.detail);
    if (check.passed) continue;
    (check.severity == extension::kMust ? mustFailed : otherFailed)++;
  }
  out << "\n";
  if (mustFailed > 0) {
    out << Sprintf("%d rule(s) the engine relies on are broken. It would report the wrong thing about a project.\n",
                   mustFailed);
  } else if (otherFailed == 0) {
    out << "Speaks the contract.\n";
  } else {
    out << Sprintf("Speaks the contract. %d thing(s) worth a look above.\n", otherFailed);
  }
}

cli::Command sddExtensionCommand() {
  cli::Command group({
      .use = "extension",
      .short_help = "[Incubating] Verify an auditor or a probe against the extension contract.",
      .long_help =
          "[Incubating] An auditor or a probe is a command that reads a JSON request on standard input and writes "
          "a JSON answer on standard output.\n'verify' puts a battery of requests to one and reports whether it "
          "speaks that contract, including the requests it cannot answer.",
  });
  group.keep_children_order = true;
  group.AddCommand(extensionVerifyCommand());
  return group;
}

cli::Command extensionVerifyCommand() {
  struct Options {
    std::string dir;
    std::string kind;
    std::string params;
    std::string condition;
    std::string policy;
    std::chrono::nanoseconds timeout{0};
  };
  auto o = std::make_shared<Options>();
  cli::Command cmd({
      .use = "verify [-- command [args...]]",
      .short_help = "Put a battery of requests to an extension and report what it does with them.",
      .long_help =
          "Runs an extension against requests it should answer and requests it cannot, and reports each result "
          "as a rule the engine relies on or as advice.\n\n"
          "The requests it cannot answer are the point. An extension is easy to write so that it answers "
          "correctly when asked something it understands, and just as easy to write so that it answers a "
          "question it cannot have understood with a verdict about the project.\n\n"
          "Name the command after '--', or name a declared condition with --condition to verify the auditor that "
          "condition already declares.",
      .example = "  vexa specify extension verify -- python examples/extensions/licence-scan.py\n"
                 "  vexa specify extension verify --kind probe -- ./corp-surface-probe\n"
                 "  vexa specify extension verify --condition CORP-LICENCE-SCAN",
      .args = cli::ArbitraryArgs(),
      .run = [o](cli::Command& c, const cli::Args& args) -> Result<void> {
        const std::string root = projectDir(o->dir);
        VEXA_TRY(ResolvedExtension ext, resolveExtension(root, args, o->condition, o->policy, o->params));
        VEXA_TRY(extension::Request req, extension_impl::verifyRequest(o->kind, root, ext, o->condition));
        extension::VerifyReport report = extension::Verify(Context::Background(), root, ext.words, o->timeout, req);
        renderReport(c.OutOrStdout(), report);
        bool broken = std::any_of(report.checks.begin(), report.checks.end(), [](const extension::CheckResult& r) {
          return !r.passed && r.severity == extension::kMust;
        });
        if (broken) return Error("this extension does not speak the contract");
        return Ok();
      },
      .silence_usage = true,
  });
  auto& flags = cmd.Flags();
  flags.String(&o->dir, "dir", "", "project directory (default: current)");
  flags.String(&o->kind, "kind", "auditor", "which contract to verify: auditor or probe");
  flags.String(&o->params, "params", "", "a JSON object to send as the condition's params");
  flags.String(&o->condition, "condition", "", "verify the auditor a declared condition names");
  flags.String(&o->policy, "policy", "", "path to an org governance policy");
  flags.Duration(&o->timeout, "timeout", std::chrono::minutes(2), "how long each request may take");
  return cmd;
}

}  // namespace vexa::specifycmd
