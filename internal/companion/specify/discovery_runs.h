// The console's view of a probe run while it runs: one page of its events after a sequence
// number, for polling, and requests to stop the run or one of its probes. Everything goes
// through the run log's own readers and its stop file; nothing else of the run is touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/api.h"

namespace vexa::companion::specify {

// The number in the query parameter `name` (its first value; missing or empty gives `def`),
// refused with 400 "<name> must be a whole number from <min> to <max>" otherwise.
Result<int64_t> queryInt(const httpx::Request& r, std::string_view name, int64_t def, int64_t min,
                         int64_t max);

// GET discovery/runs/<run>/events?after=&limit=.
Routed runEventsRead(const std::string& root, const std::vector<std::string>& parts,
                     const httpx::Request& r);

// POST discovery/runs/<run>/stop and discovery/runs/<run>/probes/<probe>/stop.
Routed discoveryRunWrite(API& api, const RouteCall& call);

}  // namespace vexa::companion::specify
