// `specify ship`: the last gate of the definition of done. It evaluates the project's exit
// conditions for a ship target, lists (and with --execute runs) the company's ship steps, makes
// a released idea's accepted mocks the project's screens and records the hand-over in the
// idea's record.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/specifycmd/makeup_reader.h"

namespace vexa::command {
class Env;
}  // namespace vexa::command
namespace vexa::exitconditions {
struct ShipResolution;
struct ServiceLocator;
}  // namespace vexa::exitconditions
namespace vexa::record {
struct ShipOverride;
}  // namespace vexa::record

namespace vexa::specifycmd {

// How ship resolves the project for a target: the author tier first, the target's other tiers
// only when the author tier is ready or the project works a-la-carte. Tests replace it.
using ShipResolver = std::function<Result<exitconditions::ShipResolution>(
    const std::string& root, const std::string& policyPath, const std::string& tier,
    const exitconditions::ServiceLocator& locator, const std::string& idea, const std::string& spec)>;
ShipResolver& resolveShipProject();

// The idea a release ships: the console run's idea, else the one --idea names (it must exist),
// else the one the current branch names; "" when there is none.
Result<std::string> shipIdea(const std::string& root, const std::string& idea);

// The idea and spec the conditions are evaluated for: the shipped idea's for a release, none for
// a review.
struct ShipScoped {
  std::string idea;
  std::string spec;
};
Result<ShipScoped> shipScope(const std::string& root, const std::string& tier, const std::string& idea);

// Makes the idea's accepted mocks the project's screens and says which.
Result<void> shipScreens(const std::string& root, const std::string& idea, std::ostream& out);

// Runs one ship step through the system shell in the project folder, with no input and its
// output on the given streams; fails when it cannot start or exits non-zero.
Result<void> shipExec(const std::string& root, const std::string& action, std::ostream& out, std::ostream& err);

// The open Ship run the hand-over is recorded on: the console run, else the running run of the
// idea when it runs at Ship; "" when there is none.
std::string shipRun(const std::string& root, const std::string& idea);

// Records the hand-over of a release in the idea's record. Never fails: what goes wrong is said
// on `out`.
void recordShip(const command::Env& env, const std::string& root, const std::string& idea, const std::string& tier,
                int64_t steps, const std::optional<record::ShipOverride>& over, std::ostream& out);

cli::Command sddShipCommand(command::Env& env);

}  // namespace vexa::specifycmd
