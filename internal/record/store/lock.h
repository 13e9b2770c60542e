// The record's lock files: writers in several processes take turns at an idea, at the
// project's list of ideas and at the project's exit-condition state. A lock file in
// `.vexa/record/.locks/` is created exclusively with the holder's process id inside, looked
// for again every 5 ms for up to 15 s, and removed after the step. A lock file older than 120 s
// is taken over whether or not its holder still runs (other processes rely on that rule), so a
// step must never hold a record lock across slow work: git, agent runs, network calls. While a
// step runs, its lock file's time is refreshed every 30 s, so that a step that is merely slow
// (hashing a large tree) is not taken for one whose process died.
//
// Whoever needs the exit-condition lock and an idea's lock takes the exit-condition lock first.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::record::store {

// The timings of a record lock.
struct LockRules {
  std::chrono::milliseconds wait{15000};
  std::chrono::milliseconds poll{5};
  std::chrono::milliseconds staleAfter{120000};
  std::chrono::milliseconds refreshEvery{30000};
};
inline constexpr LockRules kRecordLock{};

using LockedStep = std::function<Result<void>()>;

// Runs `step` while holding the lock file at `path`, described as `holder` when it cannot be
// taken: "%s is held by another writer; try again (lock %s); the lock is %ds old and frees
// itself at %ds" (status 503; the lock file's age, the age at which it is taken over). Returns
// the step's
// error. The lock file is removed afterwards, unless another writer has taken it over
// meanwhile.
Result<void> withLockFile(const std::string& path, std::string_view holder, const LockedStep& step,
                          const LockRules& rules = kRecordLock);

// The idea's lock `<id>.lock`, "the record of idea <id>"; an id that does not pass reID is
// refused 404 "no idea %s" without running the step.
Result<void> withIdeaLock(const std::string& root, std::string_view id, const LockedStep& step);
inline Result<void> withLock(const std::string& root, std::string_view id, const LockedStep& step) {
  return withIdeaLock(root, id, step);
}
// The project's ideas, `.ideas.lock`.
Result<void> withIdeasLock(const std::string& root, const LockedStep& step);
// The project's exit-condition state, `.exit-conditions.lock`.
Result<void> WithConditionsLock(const std::string& root, const LockedStep& step);

}  // namespace vexa::record::store
