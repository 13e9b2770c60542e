// The environment checks: whether this machine and the current folder are ready to build and
// run a service project (the project, Java, Maven, the download token, the container runtime,
// the local database port, the SDK version and a coding agent). Each check carries its own
// texts and a run step that answers a state and a short detail; a check never fails with an
// error, every problem is folded into its state.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vexa::envcheck {

// "passed", "failed", "warning" or "info".
using State = std::string;
inline constexpr const char* kPassed = "passed";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kWarning = "warning";
inline constexpr const char* kInfo = "info";

struct Result {
  std::string name;
  State state;
  std::string detail;   // always written
  std::string problem;  // left out of the JSON when empty
  std::string fix;      // left out of the JSON when empty

  // {"name":...,"state":...,"detail":...[,"problem":...][,"fix":...]}
  std::string ToJSON() const;
};

struct Check {
  std::string Name;
  std::string Description;
  std::string Problem;
  std::string Fix;
  std::function<std::pair<State, std::string>()> Run;

  // The result of this check for a state and detail: the problem for failed and warning, the
  // fix for failed, warning and info.
  Result Outcome(const State& state, const std::string& detail) const;
};

// The eight checks in their order; `downloadToken` is the run step of the download-token check.
std::vector<Check> Checks(std::function<std::pair<State, std::string>()> downloadToken);
// Runs the checks one after the other on the calling thread.
std::vector<Result> RunAll(const std::vector<Check>& checks);
// True when a result failed; warnings and infos do not count.
bool AnyFailed(const std::vector<Result>& results);

// The major Java version named by `java -version` output, or -1.
int JavaMajorVersion(const std::string& output);

// The Maven search service ("https://search.maven.org"), replaceable by tests.
extern std::string mavenSearchBase;
// The latest version of a Maven artifact from the search service (5-second limit).
struct LatestVersion {
  std::string version;
  std::string error;  // set when the lookup failed
};
LatestVersion LatestMavenVersion(const std::string& groupId, const std::string& artifactId);

}  // namespace vexa::envcheck
