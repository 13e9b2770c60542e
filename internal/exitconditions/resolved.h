// A condition as it stands for one project: the condition itself, then the level in effect,
// whether it counts, whether the project may change it, and what is known of it now.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "internal/exitconditions/model.h"
#include "internal/exitconditions/policy.h"

namespace vexa::json {
class Writer;
}

namespace vexa::exitconditions {

struct ResolvedCondition : EC {
  GovernanceLevel level;
  bool applicable = false;
  bool locked = false;
  Status status;
  OpenReason openReason;  // `open_reason`, left out when empty
  std::string detail;     // left out when empty
  std::optional<Waiver> waiver;
  // When it was last found green; the epoch stands for "never" and is left out.
  std::chrono::system_clock::time_point verifiedAt{};
  bool stale = false;  // left out when false

  bool Verified() const { return verifiedAt.time_since_epoch().count() != 0; }
};

// One flat JSON object: the condition's own keys first, then the resolved ones.
void WriteResolvedJSON(json::Writer& w, const ResolvedCondition& rc);

}  // namespace vexa::exitconditions
