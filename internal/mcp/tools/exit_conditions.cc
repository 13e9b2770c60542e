// The "exit-conditions" toolset: five tools that resolve the project's conditions and answer the
// manifest with the verdict, the counts, the list or the summary for the user, and five that
// write the project's exit-condition state (a captured condition, the approval of its command,
// a waived surface, the adversarial review and an attestation). The folder argument is used as
// given, so a relative one is taken from the server's working folder.
#include <chrono>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/exitconditions/builtin_auditors.h"
#include "internal/exitconditions/locator.h"
#include "internal/exitconditions/manifest.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/results.h"
#include "internal/exitconditions/state.h"
#include "internal/exitconditions/verdict.h"
#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/sdd.h"
#include "internal/record/runstore.h"
#include "internal/record/store/lock.h"
#include "internal/sdd/resources.h"
#include "internal/yaml/yaml_json.h"

namespace vexa::mcp::tools {
namespace ec_tools_impl {

namespace ec = exitconditions;

std::string arg(const CallToolRequest& req, std::string_view name) { return GetString(req, name, ""); }
std::string directory(const CallToolRequest& req) { return GetString(req, "directory", "."); }

std::string nowText() { return FormatRFC3339(std::chrono::system_clock::now()); }

// The conditions, the company policy and the project state of one resolution.
using Resolution = ec::ProjectResolution;

enum class Resolve { kEvaluated, kRecorded };

// Resolves the project at `dir`: the company's policy when the machine names one (fetched into
// the project when missing), else the `policy` argument; the idea scope from the console run
// or the `idea` argument; then evaluated (auditors run) or recorded (the idea's recorded
// results). `idea` receives the scope's idea.
Result<Resolution> resolveProject(const CallToolRequest& req, const std::string& dir, Resolve how,
                                  std::string* idea = nullptr) {
  VEXA_TRY(sdd::PolicyPath policy, sdd::EffectiveGovernancePolicyPath(dir, arg(req, "policy")));
  const char* run = std::getenv("VEXA_RUN_ID");
  VEXA_TRY(record::IdeaScoped scope, record::IdeaScope(dir, arg(req, "idea"), run == nullptr ? "" : run));
  if (idea != nullptr) *idea = scope.idea;
  if (how == Resolve::kRecorded) return ec::ResolveProjectRecorded(dir, policy.path, scope.idea);
  return ec::ResolveProjectWith(dir, policy.path, scope.idea, scope.spec, ec::ServiceLocator{});
}

const ec::OrgPolicy* policyOf(const Resolution& r) { return r.policy ? &*r.policy : nullptr; }

// Loads the state, applies `change` and saves it while holding the project's exit-condition
// lock, so that two writers at once never drop each other's change.
Result<void> mutateState(const std::string& dir, const std::function<Result<void>(ec::ProjectState&)>& change) {
  return record::store::WithConditionsLock(dir, [&]() -> Result<void> {
    VEXA_TRY(ec::ProjectState state, ec::LoadState(dir));
    VEXA_CHECK(change(state));
    return ec::Save(state, dir);
  });
}

ToolResult done(const Result<void>& r, std::string text) {
  return r.ok() ? TextResult(std::move(text)) : ErrorResult(r.error().message());
}

// --- reading ---

Result<ToolResult> handleECStatus(const CallContext&, const CallToolRequest& req) {
  auto r = resolveProject(req, directory(req), Resolve::kRecorded);
  if (!r.ok()) return ErrorResult(r.error().message());
  auto [policyLabel, modeLabel] = ec::LabelMode(policyOf(*r), &r->state);
  std::string mode = arg(req, "mode");
  std::string text = ec::RenderManifest(r->conditions, mode.empty() ? modeLabel : mode, policyLabel);
  if (std::string heads = ec::UncheckedHeadsUp(r->conditions, &r->state); !heads.empty()) {
    text += "\n" + heads + "\n";
  }
  return TextResult(text);
}

Result<ToolResult> handleECConform(const CallContext&, const CallToolRequest& req) {
  std::string dir = directory(req);
  std::string idea;
  auto r = resolveProject(req, dir, Resolve::kEvaluated, &idea);
  if (!r.ok()) return ErrorResult(r.error().message());
  if (auto recorded = ec::RecordResults(dir, idea, r->conditions); !recorded.ok()) {
    return ErrorResult(recorded.error().message());
  }
  auto [policyLabel, modeLabel] = ec::LabelMode(policyOf(*r), &r->state);
  ec::Verdict verdict = ec::Assess(r->conditions, "release", std::chrono::system_clock::now());
  std::string text = ec::RenderManifest(r->conditions, modeLabel, policyLabel) + "\n";
  if (std::string heads = ec::UncheckedHeadsUp(r->conditions, &r->state); !heads.empty()) {
    text += heads + "\n\n";
  }
  text += verdict.Line();
  return TextResult(text);
}

Result<ToolResult> handleECRollup(const CallContext&, const CallToolRequest& req) {
  auto r = resolveProject(req, directory(req), Resolve::kRecorded);
  if (!r.ok()) return ErrorResult(r.error().message());
  json::Writer w(json::Pretty());
  ec::WriteRollupJSON(w, ec::Rollups(r->conditions));
  auto text = w.Finish();
  if (!text.ok()) return ErrorResult(text.error().message());
  return TextResult(*text);
}

Result<ToolResult> handleECList(const CallContext&, const CallToolRequest& req) {
  auto r = resolveProject(req, directory(req), Resolve::kRecorded);
  if (!r.ok()) return ErrorResult(r.error().message());
  json::Writer w(json::Pretty());
  w.BeginArray();
  for (const auto& rc : r->conditions) ec::WriteResolvedJSON(w, rc);
  w.EndArray();
  auto text = w.Finish();
  if (!text.ok()) return ErrorResult(text.error().message());
  return TextResult(*text);
}

// Evaluates without recording: a summary for the user leaves the recorded results alone.
Result<ToolResult> handleECSummary(const CallContext&, const CallToolRequest& req) {
  auto r = resolveProject(req, directory(req), Resolve::kEvaluated);
  if (!r.ok()) return ErrorResult(r.error().message());
  ec::Verdict verdict = ec::Assess(r->conditions, "release", std::chrono::system_clock::now());
  return TextResult(ec::RenderUserSummary(r->conditions, &r->state, verdict));
}

// --- writing ---

// One condition from JSON; members it does not know are ignored and null is the empty one.
Result<ec::EC> decodeCondition(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc.ok()) return doc.error();
  if (doc->is_null()) return ec::EC{};
  return ec::ReadEC(yaml::FromJson(*doc));
}

Result<ToolResult> handleECCapture(const CallContext&, const CallToolRequest& req) {
  std::string text = arg(req, "condition");
  if (text.empty()) return ErrorResult("condition (JSON) is required");
  auto cond = decodeCondition(text);
  if (!cond.ok()) return ErrorResult("invalid condition JSON: " + cond.error().message());
  if (cond->id.empty()) return ErrorResult("condition needs an id");
  if (auto checked = ec::CheckConditionCommand(*cond); !checked.ok()) return ErrorResult(checked.error().message());
  auto saved = mutateState(directory(req), [&](ec::ProjectState& s) -> Result<void> {
    s.Capture(*cond);
    return Ok();
  });
  return done(saved, "captured " + cond->id + " (awaiting your approval to run its check)");
}

Result<ToolResult> handleECApprove(const CallContext&, const CallToolRequest& req) {
  std::string id = arg(req, "id");
  if (id.empty()) return ErrorResult("id is required");
  auto saved = mutateState(directory(req), [&](ec::ProjectState& s) -> Result<void> {
    if (s.IsOwn(id)) {
      return Error(id + " is the project's own condition; a person approves its command with `vexa specify "
                        "conditions approve " +
                   id + "`");
    }
    std::optional<std::vector<std::string>> run = s.AuditorRun(id);
    if (!run) return Error("no captured check with an auditor for id " + id);
    VEXA_CHECK(ec::CheckCommand(*run));
    s.ApproveAuditor(id, *run);
    return Ok();
  });
  return done(saved, "approved " + id);
}

// An empty module would waive a surface nobody named, so one is required like an id is.
Result<ToolResult> handleECWaiveSurface(const CallContext&, const CallToolRequest& req) {
  std::string module = arg(req, "module");
  if (module.empty()) return ErrorResult("module is required");
  auto saved = mutateState(directory(req), [&](ec::ProjectState& s) -> Result<void> {
    s.WaiveSurface(module);
    return Ok();
  });
  return done(saved, "waived surface " + module);
}

// Held under the state's lock too, so the review records the checks as they stand, not as a
// capture half-way through leaves them; the company policy is fetched, when it must be, before
// the lock is taken, since a record lock is never held across a network call.
Result<ToolResult> handleECAdequacySubmit(const CallContext&, const CallToolRequest& req) {
  std::string dir = directory(req);
  auto policy = sdd::EffectiveGovernancePolicyPath(dir, arg(req, "policy"));
  if (!policy.ok()) return ErrorResult(policy.error().message());
  auto written = record::store::WithConditionsLock(dir, [&]() -> Result<void> {
    VEXA_TRY(Resolution r, ec::ResolveProjectStatic(dir, policy->path));
    return ec::WriteReviewArtifact(dir, r.conditions, nowText());
  });
  return done(written, "adversarial review recorded for the current checks");
}

Result<ToolResult> handleHarnessAttest(const CallContext&, const CallToolRequest& req) {
  std::string key = arg(req, "key");
  if (key.empty()) return ErrorResult("key is required");
  std::string ref = arg(req, "ref");
  auto saved = mutateState(directory(req), [&](ec::ProjectState& s) -> Result<void> {
    s.Attest(key, ref, nowText());
    return Ok();
  });
  return done(saved, "attested " + key);
}

}  // namespace ec_tools_impl

std::vector<Tool> ExitConditionTools() {
  using namespace ec_tools_impl;
  const Declarations& d = Declared();
  return {
      {d.ecStatusTool, handleECStatus},
      {d.ecConformTool, handleECConform},
      {d.ecRollupTool, handleECRollup},
      {d.ecListTool, handleECList},
      {d.ecSummaryTool, handleECSummary},
      {d.ecCaptureTool, handleECCapture},
      {d.ecApproveTool, handleECApprove},
      {d.ecWaiveSurfaceTool, handleECWaiveSurface},
      {d.ecAdequacySubmitTool, handleECAdequacySubmit},
      {d.harnessAttestTool, handleHarnessAttest},
  };
}

}  // namespace vexa::mcp::tools
