// Lock files: how writers in several processes take turns at one shared file. The lock is a
// file created exclusively holding the holder's process id on its first line, a random token
// of this very holding on its second and the holder's process identity (which a later process
// given the same id does not share) on its third; waiters poll for it, give up after a bounded
// wait, and break it when it is stale. Owners differ in what stale means: by default a lock is
// stale when its holder is gone; an owner whose other processes rely on an age rule breaks any
// lock older than a fixed age instead (LockPolicy).
//
// Several waiters may judge one lock stale at once, and the first of them may already hold a
// new lock by the time the second acts on its judgement. So breaking, and a holder's release,
// happen only under a second file, the lock's path with ".break" added, created exclusively:
// under it the lock is read again and removed only when it is still exactly the file that was
// judged (same file, same content, same time), so a fresh lock is never removed and only one
// waiter wins a stale one.
//
//   VEXA_TRY(fsutil::LockFile lock, fsutil::AcquireLock(path + ".lock", 10s, ctx));
//   ... read, change and WriteAtomic the shared file ...
//   // the lock file is removed when `lock` goes out of scope
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::fsutil {

// Reported when the lock stayed held for the whole wait.
inline constexpr ErrorId kErrLockTimeout{"timed out waiting for lock"};

// What a lock that stayed held for the whole wait looked like the last time it was read.
struct LockBusy : ErrorDetail {
  int pid = 0;                  // its holder's process id; 0 when it could not be read
  std::chrono::seconds age{0};  // time since the lock file was created or last touched
};

// A lock file whose content cannot be read as a process id (its creator died between creating
// and writing it) counts as stale once it is older than this.
inline constexpr std::chrono::seconds kLockStaleAfter{10};

// How a lock is waited for and when a lock file counts as abandoned.
struct LockPolicy {
  // How long to wait for a held lock before giving up.
  std::chrono::milliseconds wait{0};
  // How often to look again while waiting.
  std::chrono::milliseconds poll{5};
  // Zero: a lock is stale when its holder no longer runs (an unreadable one after
  // kLockStaleAfter). Otherwise: a lock file older than this is stale whoever holds it.
  std::chrono::milliseconds stale_age{0};
  // The guard file (".break") under which a stale lock is broken is held for a few system calls
  // only, so one found lying about was abandoned. Zero: it is cleared once its holder no longer
  // runs or it is older than kLockStaleAfter. Otherwise: it is cleared only once older than
  // this, the rule that other processes breaking by age alone follow too.
  std::chrono::milliseconds guard_stale_age{0};
};

// A held lock; releasing it (or destroying the holder) removes the file.
class LockFile {
 public:
  LockFile() = default;
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  const std::string& path() const { return path_; }
  // The random text on the lock file's second line, told apart from any later holding.
  const std::string& token() const { return token_; }
  bool held() const { return !path_.empty(); }

  // Removes the lock file while it is still the very file this holder created (the same file,
  // which stays open while held so that its identity cannot pass to a new file) with this
  // process's id and this holding's token inside: a lock broken while held and taken by another
  // writer, even one of this process, is left to that writer. A second call does nothing.
  // A lock file that could not be removed is reported ("the lock <path> could not be released:
  // <cause>") and left to be broken as stale.
  Result<void> Release();

  // Sets the lock file's time to now, so that a holder busy for longer than an age rule allows
  // keeps its lock. Once the lock was taken over it touches only the old, removed file.
  Result<void> Touch();

 private:
  friend Result<LockFile> AcquireLock(const std::string&, const LockPolicy&, const Context&);
  LockFile(std::string path, int fd, std::string token, std::chrono::milliseconds guard_age)
      : path_(std::move(path)), fd_(fd), token_(std::move(token)), guard_age_(guard_age) {}
  std::string path_;
  int fd_ = -1;
  std::string token_;
  std::chrono::milliseconds guard_age_{0};
};

// Refreshes a held lock's time every `every` until it is destroyed, so that a change that runs
// longer than an age rule allows is not broken as stale. Destroy it before releasing the lock.
class Heartbeat {
 public:
  Heartbeat(LockFile& lock, std::chrono::milliseconds every);
  ~Heartbeat();
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Takes the lock file at `path` (creating missing parent folders), polling every 5 ms while
// another live process holds it. A lock whose holder no longer runs is broken. Fails with
// kErrLockTimeout ("timed out waiting for lock <path> (<seconds>s old) held by process <pid>",
// a LockBusy detail attached) after `timeout`, or with the context's error when `ctx` ends
// first.
Result<LockFile> AcquireLock(const std::string& path, std::chrono::milliseconds timeout,
                             const Context& ctx);

// The same under `policy`: polled every `policy.poll`, given up after `policy.wait`, and the
// staleness rule the policy names.
Result<LockFile> AcquireLock(const std::string& path, const LockPolicy& policy,
                             const Context& ctx);

// Runs when a waiter has judged the lock at `path` stale, just before it tries to break it.
// Empty in the program; tests set it to line two waiters up at that moment.
extern std::function<void(const std::string& path)> on_judged_stale;

}  // namespace vexa::fsutil
