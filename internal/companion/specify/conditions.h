// The project's exit-condition writes as the router's frame runs them: under the project's
// exit-condition lock file, with the state file's path as the written path.
#pragma once

#include <functional>
#include <map>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/result.h"
#include "internal/companion/specify/api.h"
#include "internal/httpx/http.h"

namespace vexa::exitconditions {
struct ProjectState;
}  // namespace vexa::exitconditions
namespace vexa::jsonhttp {
class Members;
}  // namespace vexa::jsonhttp
namespace vexa::json {
class Writer;
}  // namespace vexa::json

namespace vexa::companion::specify {

// Runs `op` while holding the project's exit-condition lock file: the operation's value and
// error when the lock was taken, the lock's refusal when it was not.
Result<Value> conditionsWrite(const std::string& root, const std::function<Result<Value>()>& op);

// The exit-condition state file relative to the project folder, "/"-separated; none when it
// cannot be formed.
std::optional<std::string> stateRel(const std::string& root);

// At most the first `limit` bytes of the body; an error when it cannot be read.
Result<std::string> readFirst(const httpx::Request& r, size_t limit);
// The first JSON value of the body's first 65,536 bytes; an error when none decodes (also
// when the limit cut it off).
Result<nlohmann::ordered_json> decodeConditionBody(const httpx::Request& r);

// The four operations of the exit-condition write rows. `then`, when given, runs after the
// sign-off is saved; when it fails, the state file and the approval files are put back.
Result<Value> setMode(const std::string& root, const std::string& mode);
Result<Value> signoff(const std::string& root, const std::string& id, std::string_view body,
                      const std::function<Result<void>()>& then = {});
Result<Value> moveGate(const std::string& root, const std::string& id, const std::string& gate);
Result<Value> choose(const std::string& root, const std::string& id, bool include);

// GET auditors: every condition of the project with its level, source, choice, gate, result,
// verification, test citations and sign-off.
Result<Value> catalogue(const std::string& root);
// GET mode.
Result<Value> modeView(const std::string& root);
// The project's own conditions, their command approval and the test of one condition (the
// "condition-writes" slot); none for other requests.
Routed conditionsOwnWrite(API& a, const RouteCall& call);
// 403 "an approval is given from the console's page" unless the request names its Origin.
Result<void> fromConsolePage(const httpx::Request& r);
// Decodes the body into `dest`, refusing members it does not declare: 400 "body must be
// <shape>, of at most 64 KiB" past 65,536 bytes, 400 "body must be <shape>" otherwise.
Result<void> decodeStrict(const httpx::Request& r, jsonhttp::Members& dest, std::string_view shape);
// Loads the state under the conditions lock, applies `change` and saves only when it
// succeeded; the load, change or save error.
Result<void> conditionsWriteErr(const std::string& root,
                                const std::function<Result<void>(exitconditions::ProjectState&)>& change);

// The probe catalogue {"probes", "refusals"} (also GET discovery/probes).
Result<Value> probeCatalogue(const std::string& root);
// The probe write routes (the "probe-writes" slot); none for other requests.
Routed probesWrite(API& a, const RouteCall& call);
// POST discovery/targets.
Result<Value> declareTarget(const std::string& root, const httpx::Request& r);
// POST discovery/probes/<name>/test: one run of the probe's program, recorded nowhere.
Result<Value> testProbe(const httpx::Request& r, const std::string& root, const std::string& name);

// The commit the project's working tree is at and whether it holds uncommitted changes; each
// none when git could not say (or was not run for safety).
struct WorkingTree {
  std::optional<std::string> commit;
  std::optional<bool> uncommitted;
};
WorkingTree workingTree(const std::string& root);
// The members "commit" and "uncommitted", null where git could not say.
void writeWorkingTree(json::Writer& w, const WorkingTree& tree);
// POST auditors/<id>/test: runs the condition's auditor now and records nothing; a second test
// of the same project while one runs is refused at once.
Result<Value> testCondition(const std::string& root, const std::string& id);

// How a condition is verified, as the page shows it.
struct Verification {
  std::string method;
  std::string detail;
};
}  // namespace vexa::companion::specify
namespace vexa::exitconditions {
struct EC;
}  // namespace vexa::exitconditions
namespace vexa::companion::specify {
Verification verificationOf(const std::vector<std::string>& citedBy,
                            const exitconditions::EC& ec);
// The test classes below src/test/java that cite each id, sorted by class name; ids no class
// cites are left out.
Result<std::map<std::string, std::vector<std::string>>> testCitations(
    const std::string& root, const std::vector<std::string>& ids);

}  // namespace vexa::companion::specify
