// The surface probe: reads a project's source as text, without building or running it, and
// lists what the system declares to the outside (routes, configuration keys, tables and other
// database objects, migrations, jobs and queues) with the build ecosystems its marker files
// name and the gaps it knows it could not read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/model/rule.h"
#include "internal/discovery/model/source.h"

namespace vexa::discovery::surface {

// The whole analysis of the tree under `root`. Reading never fails it: what cannot be read
// becomes a gap, and a root that does not exist gives an empty result.
Result<model::SurfaceResult> Surface(const std::string& root);

// The built-in "surface" probe: Surface of the environment's source root; refused without one.
Result<std::shared_ptr<const model::ProbeResult>> SurfaceProbe(const model::Environment& env);

// The gaps of a Java project: the kinds of files its adapter does not read (Kotlin, Scala,
// Groovy, ORM mappings, generated sources in build output), one sorted line per kind.
std::vector<std::string> JavaGaps(const std::string& root);

// How the Gradle coverage recipe is driven in a project: not found without a Gradle build
// file; found with a gap when the build cannot produce a coverage report; otherwise found with
// the command to run.
struct GradleDetection {
  std::vector<std::string> command;
  std::string gap;
  bool found = false;
};
GradleDetection detectGradle(const std::string& project_dir, const std::string& report_dir);

}  // namespace vexa::discovery::surface
