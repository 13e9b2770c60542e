// Running one condition's check now without recording it, the working tree it ran against,
// and recording a person's sign-off or refusal of a condition.
#include <map>
#include <memory>
#include <mutex>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/specify/conditions.h"
#include "internal/companion/specify/conditions_resolved.h"
#include "internal/companion/specify/json_body.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/exitconditions/auditors.h"
#include "internal/exitconditions/locator.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/state.h"
#include "internal/process/git.h"
#include "internal/record/agent_decisions.h"
#include "internal/record/store/refusal.h"

namespace vexa::companion::specify {
namespace condition_test_impl {

namespace ec = exitconditions;

// One lock per project folder ever tested, kept for the life of the process: a second test
// of a project is refused rather than queued behind the first.
std::mutex& projectTestLock(const std::string& root) {
  static std::mutex tableMu;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard<std::mutex> g(tableMu);
  auto& lock = table[root];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

}  // namespace condition_test_impl

namespace ec = exitconditions;

WorkingTree workingTree(const std::string& root) {
  // Git runs only through the safe runner: a repository whose own configuration names a
  // program (a filesystem monitor, hooks) is refused, which reads as an unanswered query.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  WorkingTree out;
  auto head = process::Git(ctx, root, {"rev-parse", "HEAD"});
  if (head.ok()) {
    out.commit = std::string(text::TrimSpace(*head));
    auto status = process::Git(ctx, root, {"status", "--porcelain"});
    if (status.ok()) out.uncommitted = !text::TrimSpace(*status).empty();
  }
  cancel();
  return out;
}

void writeWorkingTree(json::Writer& w, const WorkingTree& tree) {
  w.Key("commit");
  if (tree.commit) {
    w.String(*tree.commit);
  } else {
    w.Null();
  }
  w.Key("uncommitted");
  if (tree.uncommitted) {
    w.Bool(*tree.uncommitted);
  } else {
    w.Null();
  }
}

Result<Value> testCondition(const std::string& root, const std::string& id) {
  std::unique_lock<std::mutex> held(condition_test_impl::projectTestLock(root), std::try_to_lock);
  if (!held.owns_lock()) {
    return record::store::Refuse(
        409, "busy", "a test of this project's conditions is running; try again when it ends");
  }
  VEXA_TRY(conditions_impl::Resolved r, projectConditions(root));
  const ec::ResolvedCondition* c = r.find(id);
  if (c == nullptr) return httpError(404, Sprintf("no exit condition %s", id));
  if (!c->applicable) {
    return httpError(409, Sprintf("%s is not kept in this project, so it is not tested", id));
  }
  const WorkingTree tree = workingTree(root);
  const auto now = std::chrono::system_clock::now();
  ec::AuditorTable auditors = ec::ResolveAuditorsWith(r.conds, &r.state, r.org(), "", "", {});
  std::vector<ec::ResolvedCondition> evaluated = ec::EvaluateScoped(
      root, r.conds, auditors, now, [&](const ec::ResolvedCondition& one) { return one.id == id; });
  ec::ApplyPost(&r.state, evaluated, auditors, now);
  const ec::ResolvedCondition* done = nullptr;
  for (const auto& one : evaluated) {
    if (one.id == id) done = &one;
  }
  if (done == nullptr) return httpError(404, Sprintf("no exit condition %s", id));
  json::Writer w;
  w.BeginObject()
      .Key("id").String(id)
      .Key("status").String(done->status)
      .Key("openReason").String(done->openReason)
      .Key("detail").String(done->detail);
  writeWorkingTree(w, tree);
  w.EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return value(std::move(text));
}

Result<Value> signoff(const std::string& root, const std::string& id, std::string_view body,
                      const std::function<Result<void>()>& then) {
  VEXA_TRY(conditions_impl::Resolved r, projectConditions(root));
  if (r.find(id) == nullptr) return httpError(404, Sprintf("no exit condition %s", id));
  const Error shape =
      httpError(400, "body must be {decision: signed|declined, note, who, commandHash}");
  auto doc = parseBounded(body, /*whole=*/false);
  if (!doc || !doc->is_object()) return shape;
  std::string decision, note, who, commandHash;
  for (auto [name, target] : std::initializer_list<std::pair<const char*, std::string*>>{
           {"decision", &decision}, {"note", &note}, {"who", &who}, {"commandHash", &commandHash}}) {
    auto it = doc->find(name);
    if (it == doc->end() || it->is_null()) continue;
    if (!it->is_string()) return shape;
    *target = it->get<std::string>();
  }
  if (decision != "signed" && decision != "declined") return shape;
  VEXA_TRY(note, recordText("note", note));
  VEXA_TRY(who, recordText("who", who));
  if (who.empty()) return httpError(400, "who is required: the name or role of the person deciding");
  const std::string at =
      FormatRFC3339(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  auto recorded = r.state.RecordSignoff(id, commandHash, ec::SignoffRecord{decision, who, at, note});
  if (!recorded.ok()) {
    const Error& err = recorded.error();
    if (Is(err, ec::kErrCommandUnseen)) {
      return httpError(400, Sprintf("%s has an auditor command: commandHash, from GET auditors, says "
                                    "which one the sign-off approves",
                                    id));
    }
    if (Is(err, ec::kErrCommandChanged)) {
      return httpError(409, Sprintf("the auditor command of %s has changed since it was shown; read it "
                                    "again before signing off",
                                    id));
    }
    if (Is(err, ec::kErrCommandArgs)) return httpError(409, err.message());
    return err;
  }
  // Saved with the step after it, if any: when the step fails, the state file and the
  // approval files the save touched are put back.
  VEXA_CHECK(record::saveThen(root, r.state, then ? then : [] { return Ok(); }));
  return catalogue(root);
}

}  // namespace vexa::companion::specify
