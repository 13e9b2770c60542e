// What a probe run keeps beyond events: short rows for the requests that went wrong, and the
// copies of company probe programs that run outside the project, with the single test
// exchange through which one declared probe is tried on its own.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/model/observation.h"
#include "internal/discovery/model/probe.h"
#include "internal/extension/contract.h"

namespace vexa::discovery::run {

// The failing requests of one probe, at most 200 rows and 2 MiB; the rest only counted.
class Evidence {
 public:
  explicit Evidence(std::set<int64_t> expect) : expect_(std::move(expect)) {}
  // Offers one request; only failing ones are kept. Safe from many threads.
  void add(const model::Observation& o, std::string_view request_body,
           std::string_view response_body);
  int64_t notStored();
  // Writes evidence/<probe>.jsonl in the run folder; returns its relative path, or "" when no
  // row was kept.
  Result<std::string> write(const std::string& run_folder, std::string_view probe);

 private:
  std::mutex mu_;
  std::set<int64_t> expect_;
  std::vector<std::string> rows_;
  size_t total_ = 0;
  int64_t not_stored_ = 0;
};

// The command line of a declared probe and the step that cleans up after it: a company
// probe's program is first copied into a fresh folder outside the project and that copy runs.
struct ProgramLine {
  std::vector<std::string> argv;
  std::function<void()> cleanup;
};
Result<ProgramLine> ProgramArgv(const std::string& root, const model::Probe& probe);

// `err` with the sentence that says where a company program's copy ran.
Error StagedFailure(const std::string& copy, const Error& err);

// The file write staging uses; tests replace it.
extern std::function<Result<void>(const std::string& path, std::string_view bytes)> stageWrite;

// The run of a program through the extension contract.
using ExchangeRunner = std::function<extension::RunReport(
    const Context& ctx, const std::string& dir, const std::vector<std::string>& words,
    const extension::Request& req, std::chrono::nanoseconds limit)>;

struct ProbeExchange {
  extension::Request request;
  std::string stdout_text;
  std::string stderr_text;
  bool started = false;
  bool ran = false;
  std::optional<Error> err;
  extension::Result result;
};

// One exchange with a declared probe's program. A program the person has not approved is not
// run: "its command has not been approved to run".
ProbeExchange TestExchange(const Context& ctx, const std::string& root, std::string_view study,
                           const ExchangeRunner& runner, const std::function<bool(const model::Probe&)>& approved,
                           const model::Probe& probe, const model::Environment& env);

}  // namespace vexa::discovery::run
