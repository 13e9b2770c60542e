// Grading captured exchanges: what a grader is asked and answers, which exchanges are graded
// next, and one batch of grading. No grader ships; callers plug one in.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/companion/experiments/measure.h"

namespace vexa::companion::experiments {

struct GradeRequest {
  std::string input, output, expected, model, region, useCase;
};

struct GradeResult {
  double score = 0;  // 0 to 1, higher is better
  std::string judge;  // names the judge and its version
};

// May be called from several threads at once and must honour the context's end.
class Grader {
 public:
  virtual ~Grader() = default;
  virtual Result<GradeResult> Grade(const Context& ctx, const GradeRequest& req) = 0;
};

// The exchanges to grade next, in order: at most n per arm, and in the shadow stage each
// shadow exchange followed by the first fleet exchange of its conversation.
std::vector<Exchange> toGrade(const std::vector<Exchange>& exchanges,
                              const std::set<std::string>& graded, int64_t n,
                              const Experiment& x);

struct Graded {
  std::vector<Score> scores;   // in the order graded, also when the batch failed
  std::optional<Error> error;  // the first grader failure, which ends the batch
};
Graded gradeNew(const Context& ctx, Grader& grader, const std::vector<Exchange>& exchanges,
                int64_t n, const Experiment& x, const std::vector<Score>& stored, Time now);

}  // namespace vexa::companion::experiments
