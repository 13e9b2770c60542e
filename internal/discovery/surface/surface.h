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

// Whether the tree holds a solution or C# project file.
bool hasDotnetProject(const std::string& root);
// The source files whose lower-cased names end in one of `suffixes`, shallowest first, then by
// path.
std::vector<std::string> dotnetProjectFiles(const std::string& root, const std::vector<std::string>& suffixes);
// The gaps of a .NET project: the kinds of files its adapter does not read, conventional
// controller routes and WCF services declared in configuration, one sorted line each; none
// without a solution or project file.
std::vector<std::string> DotnetGaps(const std::string& root);

// How the .NET coverage recipe is driven in a project (the same shape as the Gradle recipe's).
using DotnetDetection = GradleDetection;
DotnetDetection detectDotnet(const std::string& project_dir, const std::string& report_dir);
// The Cobertura report a .NET test run left in `report_dir`.
std::string dotnetReport(const std::string& project_dir, const std::string& report_dir);

}  // namespace vexa::discovery::surface
