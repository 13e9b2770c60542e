// The behavioural probes as built-in probe bodies of the probe runner, and the views of the
// surface those bodies take their paths from.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/discovery/model/source.h"
#include "internal/discovery/run/builtin.h"

namespace vexa::discovery::probe {

// Hands the bodies of the HTTP, clock, adverse, coverage, mutation, distribution and
// stream-cut probes to `table`; the program's entry passes run::InstallBuiltinProbes.
void RegisterBuiltinProbes(const std::function<void(std::vector<run::BuiltinProbe>)>& table);

// The routes of the surface without a parameter, normalised, each once, in byte order.
std::vector<std::string> concretePaths(const std::vector<model::Element>& elements);
// Every route of the surface, normalised, sorted, repeats kept.
std::vector<std::string> routesOf(const std::vector<model::Element>& elements);
// The first normalised route, in byte order, that holds exactly one "{}"; empty when none.
std::string firstParameterised(const std::vector<model::Element>& elements);

}  // namespace vexa::discovery::probe
