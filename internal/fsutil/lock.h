// Lock files: how writers in several processes take turns at one shared file. The lock is a
// file created exclusively with the holder's process id inside; waiters poll for it, give up
// after a bounded wait, and break it when its holder is gone.
//
//   VEXA_TRY(fsutil::LockFile lock, fsutil::AcquireLock(path + ".lock", 10s, ctx));
//   ... read, change and WriteAtomic the shared file ...
//   // the lock file is removed when `lock` goes out of scope
#pragma once

#include <chrono>
#include <string>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::fsutil {

// Reported when the lock stayed held for the whole wait.
inline constexpr ErrorId kErrLockTimeout{"timed out waiting for lock"};

// A lock file whose content cannot be read as a process id (its creator died between creating
// and writing it) counts as stale once it is older than this.
inline constexpr std::chrono::seconds kLockStaleAfter{10};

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
  bool held() const { return !path_.empty(); }

  // Removes the lock file, unless it is no longer ours. A second call does nothing.
  void Release();

 private:
  friend Result<LockFile> AcquireLock(const std::string&, std::chrono::milliseconds,
                                      const Context&);
  explicit LockFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Takes the lock file at `path` (creating missing parent folders), polling every 5 ms while
// another live process holds it. A lock whose holder no longer runs is broken. Fails with
// kErrLockTimeout ("timed out waiting for lock <path> held by process <pid>") after `timeout`,
// or with the context's error when `ctx` ends first.
Result<LockFile> AcquireLock(const std::string& path, std::chrono::milliseconds timeout,
                             const Context& ctx);

}  // namespace vexa::fsutil
