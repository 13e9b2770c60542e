// The bodies of the built-in probes, registered by name. The source analysers and behavioural
// probes that implement them live in libraries this one never links against; the program's
// entry hands their bodies over before the command line is read. A built-in probe without a
// body fails with "no built-in implementation".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/model/observation.h"
#include "internal/discovery/model/rule.h"
#include "internal/discovery/model/source.h"

namespace vexa::discovery::run {

// What a built-in probe's body is given.
struct BuiltinCall {
  const Context& ctx;
  const model::Environment& env;
  // The elements of the system's surface as the run knows them so far.
  const std::vector<model::Element>& elements;
  // The runner's hooks for this probe's requests (watch, gate, evidence); unset ones are off.
  model::ProbeHooks hooks = {};
};

using BuiltinResult = std::shared_ptr<const model::ProbeResult>;
using BuiltinBody = std::function<Result<BuiltinResult>(const BuiltinCall& call)>;

struct BuiltinProbe {
  std::string name;
  BuiltinBody body;
};

// Adds `bodies` to the table, a later body of a name replacing an earlier one. Called from
// the program's entry.
void InstallBuiltinProbes(std::vector<BuiltinProbe> bodies);

// Whether a body is registered under `name`.
bool HasBuiltinBody(std::string_view name);

// Runs the body registered under `name`; "no built-in implementation" when there is none.
Result<BuiltinResult> RunBuiltinBody(std::string_view name, const BuiltinCall& call);

}  // namespace vexa::discovery::run
