// The companion's testing API under "/testing/": a Java service project's test scan, and at
// most one Maven run per project at a time with a selection made from the scan, its streamed
// console output and its progress, counted live from Maven's lines and replaced class by
// class by the XML reports as Maven writes them. Runs live in memory only.
//
//   testapi::Options o;
//   o.Project = [](const std::string& id) -> std::optional<std::string> { ... };
//   o.Context = ctx;                 // its end ends every run
//   o.Maven = testapi::RunMaven;
//   auto api = std::make_shared<testapi::API>(std::move(o));
//   ... api->ServeHTTP(w, r);        // paths "/testing/{project}/..."
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/companion/testapi/output.h"
#include "internal/companion/testapi/reports.h"
#include "internal/companion/testapi/scan.h"
#include "internal/httpx/http.h"

namespace vexa::companion::testapi {

using MavenFunc = std::function<Result<void>(const Context& ctx, const std::string& dir,
                                             const std::vector<std::string>& args,
                                             std::shared_ptr<Output> out)>;

struct Options {
  // A project id -> its folder, or nullopt when the id names no project.
  std::function<std::optional<std::string>(const std::string& id)> Project;
  // Every run's context derives from it: its end ends every run.
  vexa::Context Context = vexa::Context::Background();
  MavenFunc Maven;
  // How long a run may take before it is ended with its process tree.
  std::chrono::nanoseconds RunLimit = std::chrono::hours(2);
};

// Maven in `dir` (the project's wrapper or "mvn"), both outputs going to `out`.
Result<void> RunMaven(const Context& ctx, const std::string& dir,
                      const std::vector<std::string>& args, std::shared_ptr<Output> out);

// The body of a start request.
struct RunRequest {
  std::string scope, cls, method, component;
};

// One entry of a Maven selection: a class (or pattern) with its kind and, when not the whole
// class, its methods.
struct Selected {
  std::string cls;
  std::string kind;
  std::vector<std::string> methods;
};

// The Maven arguments of a request, with the number of test methods it is expected to run and
// the scope it runs under. Refusals carry status 400; a selector Maven's builder refuses has
// no status.
struct MavenSelection {
  std::string scope;
  std::vector<std::string> args;
  int64_t total = 0;
};
Result<MavenSelection> MavenArgs(const RunRequest& req, const Project& scan);

class API {
 public:
  explicit API(Options opts);
  // Ends every run still going and waits for their tasks.
  ~API();
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r);
  // Waits until every run task has finished (after the context ended, at the console's stop).
  void Wait();

 private:
  struct Run;
  Result<std::string> Start(const std::string& dir, const RunRequest& req);
  std::optional<std::string> Last(const std::string& dir);
  std::optional<std::string> Stop(const std::string& dir);
  void Stream(httpx::ResponseWriter& w, httpx::Request& r, const std::string& id);
  void Dispatch(httpx::ResponseWriter& w, httpx::Request& r, const std::vector<std::string>& seg);
  void Task(std::shared_ptr<Run> run);
  Progress ProgressOf(const Run& run) const;
  std::string Encode(const Run& run, const Progress& p) const;

  Options opts_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Run>> runs_;
  std::condition_variable idle_;
  int tasks_ = 0;
};

}  // namespace vexa::companion::testapi
