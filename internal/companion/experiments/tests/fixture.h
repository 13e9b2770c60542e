// Shared pieces of the experiments tests: fixed instants, a record in any stage, and a
// throwaway folder.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "internal/companion/experiments/experiment.h"

namespace vexa::companion::experiments::testing {

using namespace std::chrono_literals;

inline Time T0() { return std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 9h; }

// A draft of "support" with the ramp 1, 5, 25, 50, the breach choice given and the sample 100.
inline Experiment Draft(std::string id = "exp-2026-03-02-support-1") {
  Experiment x;
  x.id = std::move(id);
  x.title = "Swap model for support";
  x.technique = {"swap-model", "Swap model", 1};
  x.scope.useCase = "support";
  x.baseline = {"big-model", 7};
  x.candidate = {"small-model"};
  x.judge = {"judge", 1};
  x.limits = {{"quality", "min", -3, "%"}, {"cost", "max", -20, "%"},
              {"p95", "max", 150, "ms"},   {"errors", "max", 0.5, "pt"}};
  x.breach = "hold-all";
  x.advance = "manual";
  x.ramp = {1, 5, 25, 50};
  x.shadowShare = 10;
  x.minSample = 100;
  x.budget = 20;
  x.watchDays = 7;
  x.stage = "propose";
  x.state = "draft";
  x.created = T0();
  x.updated = T0();
  x.run.seq = 1;
  return x;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexa-exp-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vexa::companion::experiments::testing
