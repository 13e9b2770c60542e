// The records of a project's build runs under .vexa/runs/build/<spec>/, with the cost of the
// model tokens each run spent, priced from built-in prices per model.
//
//   VEXA_TRY(auto runs, runs::BuildRuns(project, "orders"));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::companion::runs {

struct BuildModel {
  std::string model;
  int64_t requests = 0, inputTokens = 0, outputTokens = 0, cacheReadTokens = 0, cacheWriteTokens = 0;
};

struct TaskUsage {
  std::optional<std::string> task;
  std::vector<BuildModel> models;
  std::optional<double> costUsd;
};

struct BuildRun {
  std::string spec, command, startedAt, endedAt, commit;
  std::vector<std::string> tasks;
  std::vector<BuildModel> models;
  std::optional<double> costUsd;
  std::vector<TaskUsage> taskUsage;
};

// US dollars per million input and output tokens of a model, when its name (any case) holds
// a known family.
struct Price {
  double input = 0, output = 0;
};
std::optional<Price> PriceOf(std::string_view model);

// What the models' tokens cost, none when any model has no price; an empty list costs 0.
std::optional<double> CostOf(const std::vector<BuildModel>& models);

// The build runs of every feature (`spec` empty) or of one, newest start first, records
// that cannot be read left out. 400 "spec must be a spec's folder name" for a bad name.
Result<std::vector<BuildRun>> BuildRuns(const std::string& project, const std::string& spec);

}  // namespace vexa::companion::runs
