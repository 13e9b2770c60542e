// Work over the optimisation services' recorded traffic, shared by the companion's areas.
#pragma once

#include <functional>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::companion::recorded {

// How many tasks of one Each run at once: enough to hide a service's latency, few enough
// not to crowd it.
inline constexpr int kConcurrent = 16;

// Runs task(ctx, i) for every i in [0, n) as concurrent tasks, at most kConcurrent at a time,
// each on a context derived from `ctx` that ends as soon as one task fails. No further task
// starts once that context has ended; every started task is waited for. Returns the first
// task's error, else the derived context's error when tasks were left unstarted.
Result<void> Each(const Context& ctx, int n,
                  const std::function<Result<void>(const Context&, int)>& task);

}  // namespace vexa::companion::recorded
