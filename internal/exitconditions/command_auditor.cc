// Command auditors: a program a condition names decides it through the extension contract, with
// one JSON request on its standard input and one verdict on its standard output.
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/exitconditions/builtin_auditors.h"
#include "internal/extension/contract.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/yaml_json.h"

namespace vexa::exitconditions {
namespace command_impl {

// The params of a spec as a JSON object text; empty when there are none or they cannot be
// written as JSON.
std::string ParamsJSON(const AuditorSpec& spec) {
  if (!spec.params || !spec.params.IsMapping() || spec.params.size() == 0) return "";
  auto j = yaml::ToJson(spec.params);
  if (!j.ok()) return "";
  return j->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Why the module of a command leads out of the project, if it does: it is absolute, has a ".."
// element, or its folder resolves (links followed) outside the project.
bool LeavesProject(const std::string& root, const std::string& module) {
  if (module.empty()) return false;
  if (module.front() == '/') return true;
  for (const std::string& element : text::Split(module, "/")) {
    if (element == "..") return true;
  }
  auto base = fsutil::ResolveLinks(root);
  auto target = fsutil::ResolveLinks(root + "/" + module);
  // A folder that does not exist leads nowhere; the run itself then fails to start there.
  if (!base.ok() || !target.ok()) return false;
  return !fsutil::Within(*base, *target);
}

}  // namespace command_impl

extension::Request AuditorRequest(const std::string& folder, const std::string& id,
                                  const std::string& invariant, const std::string& pass,
                                  const AuditorSpec& spec) {
  extension::Request req;
  req.kind = std::string(extension::kKindAuditor);
  req.version = extension::kVersion;
  req.project.root = folder;
  req.project.module = spec.appliesTo.module;
  extension::Condition c;
  c.id = id;
  c.invariant = invariant;
  c.pass = pass;
  c.params = command_impl::ParamsJSON(spec);
  req.condition = c;
  return req;
}

AuditAnswer ReadAuditorAnswer(bool failed, std::string_view stdoutText,
                              std::string_view stderrText, const std::optional<Error>& runErr) {
  auto verdict = extension::ReadVerdict(stdoutText);
  if (verdict.ok()) {
    // ReadVerdict accepts only the three lower-case words.
    return {text::ToUpper(verdict->status), verdict->reason};
  }
  if (!Is(verdict.error(), extension::kErrNoAnswer)) {
    return {std::string(kStatusOpen), verdict.error().message()};
  }
  if (!failed) return {std::string(kStatusGreen), "check passed"};
  const extension::ExitErrorDetail* exit =
      runErr ? As<extension::ExitErrorDetail>(*runErr) : nullptr;
  if (exit != nullptr && exit->code > 0) {
    std::string both = std::string(stderrText) + std::string(stdoutText);
    return {std::string(kStatusRed), extension::FirstLine(both, "check failed")};
  }
  std::string fallback = runErr ? runErr->message() : "";
  return {std::string(kStatusOpen), extension::FirstLine(stderrText, fallback)};
}

Auditor Compile(const AuditorSpec& spec, const std::string& id, const std::string& invariant,
                const std::string& pass) {
  AuditorSpec own = spec;
  // The params node is a handle: the auditor keeps a copy of its own.
  if (spec.params) own.params = spec.params.Clone();
  Auditor a;
  a.requirement = spec.appliesTo.requirement;
  a.eval = [own, id, invariant, pass](const std::string& folder) {
    return runCommandAuditor(Context::Background(), folder, id, invariant, pass, own);
  };
  return a;
}

std::optional<AuditAnswer> ModuleRefusal(const std::string& root, const AuditorSpec& spec) {
  const std::string& module = spec.appliesTo.module;
  if (!command_impl::LeavesProject(root, module)) return std::nullopt;
  return AuditAnswer{std::string(kStatusOpen),
                     Sprintf("the auditor's module %q leads out of the project", module)};
}

AuditAnswer runCommandAuditor(const Context& ctx, const std::string& root, const std::string& id,
                              const std::string& invariant, const std::string& pass,
                              const AuditorSpec& spec) {
  if (auto refused = ModuleRefusal(root, spec)) return *refused;
  // Params that cannot be written as JSON (bytes under !!binary that are not text) would reach
  // the auditor as no params at all: it is not run on a request that misstates its condition.
  if (spec.params && spec.params.IsMapping() && spec.params.size() > 0) {
    if (auto j = yaml::ToJson(spec.params); !j.ok()) {
      return AuditAnswer{std::string(kStatusOpen), "auditor.params: " + j.error().message()};
    }
  }
  const std::string& module = spec.appliesTo.module;
  extension::Request req = AuditorRequest(root, id, invariant, pass, spec);
  std::string dir = module.empty() ? root : root + "/" + module;
  extension::RunReport run = extension::RunInGroup(ctx, dir, spec.run, req, spec.timeout);
  return ReadAuditorAnswer(run.failed, run.stdout_text, run.stderr_text, run.err);
}

}  // namespace vexa::exitconditions
