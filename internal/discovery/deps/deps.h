// The dependencies probe: reads a project's source tree as text, without building or running
// it, for the packages it depends on (Maven, NuGet, npm, PyPI and Go module manifests and lock
// files), the outbound calls its source makes (HTTP, gRPC, queues, databases, files) and the
// configuration it reads (environment variables and keys, in source and in .env files).
// Nothing it reports keeps a secret: URLs lose their user information, .env files give names.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/model/rule.h"

namespace vexa::discovery::deps {

struct DepPackage {
  std::string ecosystem;  // "maven", "nuget", "npm", "pypi" or "go"
  std::string name;
  std::string version;  // left out of JSON when empty
  std::string scope;    // left out of JSON when empty
  std::string kind;     // "manifest" or "lock"
  std::string file;

  bool operator==(const DepPackage&) const = default;
};

struct DepCall {
  std::string kind;       // "http", "grpc", "queue", "database" or "file"
  std::string direction;  // "publish" or "consume"; left out of JSON when empty
  std::string target;
  std::string file;
  int64_t line = 0;

  bool operator==(const DepCall&) const = default;
};

struct DepConfig {
  std::string kind;  // "env" or "config"
  std::string name;
  std::string via;  // "code" or "env-file"
  std::string file;
  int64_t line = 0;

  bool operator==(const DepConfig&) const = default;
};

// The answer of the dependencies probe.
class DependenciesResult : public model::ProbeResult {
 public:
  std::vector<DepPackage> packages;
  std::vector<DepCall> calls;
  std::vector<DepConfig> config;
  std::map<std::string, int64_t> counts;  // always an object
  std::vector<std::string> gaps;          // in the order found; left out of JSON when empty

  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

// Reads the tree under `root`; fails only when it is no folder.
Result<DependenciesResult> Dependencies(const std::string& root);

// The built-in "dependencies" probe: Dependencies of the environment's source root.
Result<std::shared_ptr<const model::ProbeResult>> DependenciesProbe(const model::Environment& env);

// The packages of a manifest or lock file named `name` (any file but pom.xml), and whether the
// name is one this probe reads.
std::pair<std::vector<DepPackage>, bool> depManifest(std::string_view name, std::string_view text,
                                                     const std::string& rel);
// The calls and configuration reads of one source file.
std::pair<std::vector<DepCall>, std::vector<DepConfig>> depScanSource(std::string_view text,
                                                                      const std::string& rel);
// A version with the user information of any URL in it removed.
std::string depCleanVersion(std::string_view version);
// The host and optional port at the start of the text after "://", user information dropped.
std::string depAuthority(std::string_view text);

// Compiles every fixed pattern; the ones that do not compile.
std::vector<std::string> BrokenPatterns();

}  // namespace vexa::discovery::deps
