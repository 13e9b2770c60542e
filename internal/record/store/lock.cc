// Taking the record's lock files under the record's timing rules.
#include "internal/record/store/lock.h"

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/fsutil/lock.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"

namespace vexa::record::store {

Result<void> withLockFile(const std::string& path, std::string_view holder, const LockedStep& step,
                          const LockRules& rules) {
  fsutil::LockPolicy policy{.wait = rules.wait, .poll = rules.poll, .stale_age = rules.staleAfter};
  auto lock = fsutil::AcquireLock(path, policy, Context::Background());
  if (!lock.ok()) {
    if (Is(lock.error(), fsutil::kErrLockTimeout)) {
      // The age says how long until a lock left by a killed writer frees itself.
      const fsutil::LockBusy* busy = As<fsutil::LockBusy>(lock.error());
      long long age = busy != nullptr ? static_cast<long long>(busy->age.count()) : 0;
      long long frees = std::chrono::duration_cast<std::chrono::seconds>(rules.staleAfter).count();
      return Refuse(503, "",
                    Sprintf("%s is held by another writer; try again (lock %s); the lock is %ds old and frees "
                            "itself at %ds",
                            holder, path, age, frees));
    }
    return lock.error();
  }
  Result<void> r = Ok();
  {
    fsutil::Heartbeat beat(*lock, rules.refreshEvery);
    r = step();
  }
  (void)lock->Release();
  return r;
}

Result<void> withIdeaLock(const std::string& root, std::string_view id, const LockedStep& step) {
  if (!reID(id)) return Refuse(404, "", Sprintf("no idea %s", id));
  return withLockFile(locksDir(root) + "/" + std::string(id) + ".lock",
                      "the record of idea " + std::string(id), step);
}

Result<void> withIdeasLock(const std::string& root, const LockedStep& step) {
  return withLockFile(locksDir(root) + "/.ideas.lock", "the project's ideas", step);
}

Result<void> WithConditionsLock(const std::string& root, const LockedStep& step) {
  return withLockFile(locksDir(root) + "/.exit-conditions.lock", "the project's exit-condition state",
                      step);
}

}  // namespace vexa::record::store
