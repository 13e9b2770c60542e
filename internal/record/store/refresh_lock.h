// The company-policy refresh lock of a project: the file `governance.lock` in the project's
// folder of local state, holding {"started": <RFC 3339 time>, "token": <32 hex digits>}. It
// serialises refreshes of the company policy across processes, and readers of the policy's
// programs refuse to read while it is held. A lock older than five minutes is taken to be left
// by a refresh that stopped, and is taken over.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "internal/base/result.h"

namespace vexa::record::store {

struct RefreshLock {
  // Removes the lock when it is still this refresh's.
  std::function<Result<void>()> release;
  // Why a stale lock was taken over; "" when none was.
  std::string note;
};

// Takes the project's refresh lock, or says who holds it.
Result<RefreshLock> AcquireRefreshLock(const std::string& project);
Result<RefreshLock> AcquireRefreshLock(const std::string& project, std::chrono::system_clock::time_point now);

// An error while a refresh holds the project's lock (one younger than five minutes).
Result<void> RefreshRunning(const std::string& project);
Result<void> RefreshRunning(const std::string& project, std::chrono::system_clock::time_point now);

}  // namespace vexa::record::store
