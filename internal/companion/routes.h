// The companion's route table: its areas in the order in which they are asked whether a
// path is theirs. Each slot names its area; a slot whose area is not built into this program
// claims nothing, and one whose area failed to build answers 503 with the failure on its
// paths.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/companion/companion.h"

namespace vexa::companion {

struct Slot {
  // What to do with a claimed request while the console runs without optimisation.
  enum class WithoutOptimize {
    kServe,     // serve it anyway
    kSkip,      // the area is not mounted: the path falls through
    kRefuse,    // 404 {"error": "Vexa Optimize is not enabled; ..."}
  };

  std::string area;
  // Whether a path (below the companion's prefix) is the area's; for areas that decide it
  // themselves (their Handles) it is set when the area is built.
  std::function<bool(std::string_view path)> claims;
  Handler serve;                // null while the area is not built
  std::optional<Error> failed;  // the area's construction failed
  WithoutOptimize without_optimize = WithoutOptimize::kServe;
};

// The table in its fixed order; every slot starts empty.
std::vector<Slot> RouteTable();

// The slot of `area`, or null.
Slot* FindSlot(std::vector<Slot>& table, std::string_view area);

// Hands the request to the first slot that claims `r.path` and has something to answer with;
// 404 {"error":"not found"} when none does.
void Dispatch(const std::vector<Slot>& table, bool optimize_enabled, httpx::ResponseWriter& w,
              httpx::Request& r);

}  // namespace vexa::companion
