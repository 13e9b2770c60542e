// Lock files shared between processes: exclusive creation, the holder's id inside, polling,
// and the breaking of locks whose holder has gone.
#include "internal/fsutil/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "internal/base/format.h"
#include "internal/fsutil/detail.h"
#include "internal/process/pid.h"

namespace vexa::fsutil {
namespace lock_impl {

// What a look at an existing lock file found.
struct Holder {
  bool gone = false;      // the file no longer exists
  bool readable = false;  // it holds a process id
  int pid = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  std::chrono::system_clock::time_point modified;
};

Holder Inspect(const std::string& path) {
  Holder h;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    h.gone = errno == ENOENT;
    return h;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    h.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  }
  char buf[32];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return h;
  buf[n] = '\0';
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  while (*end == '\n' || *end == '\r' || *end == ' ') ++end;
  if (end != buf && *end == '\0' && pid > 0 && pid <= INT32_MAX) {
    h.readable = true;
    h.pid = static_cast<int>(pid);
  }
  return h;
}

// Removes a lock judged stale. It is first renamed aside and checked to be the very file that
// was judged, so that a waiter who judged late never removes a lock someone has just taken.
Result<void> BreakStale(const std::string& path, const Holder& judged) {
  std::string aside = path + ".stale." + std::to_string(detail::RandomNumber());
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return Ok();  // someone else broke or released it
    return SysError(errno, "rename", path + " " + aside);
  }
  struct stat st {};
  if (::stat(aside.c_str(), &st) == 0 && (st.st_dev != judged.dev || st.st_ino != judged.ino)) {
    // A fresh lock was moved: put it back, unless yet another one has been taken meanwhile.
    (void)::link(aside.c_str(), path.c_str());
  }
  ::unlink(aside.c_str());
  return Ok();
}

bool Stale(const Holder& h, const LockPolicy& policy) {
  auto age = std::chrono::system_clock::now() - h.modified;
  if (policy.stale_age.count() > 0) return age > policy.stale_age;
  // A holder of another user that may not be signalled still runs: Exists, not IsAlive.
  if (h.readable) return !process::Exists(h.pid);
  return age > kLockStaleAfter;
}

}  // namespace lock_impl

LockFile::LockFile(LockFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.clear();
  other.fd_ = -1;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.path_.clear();
    other.fd_ = -1;
  }
  return *this;
}

LockFile::~LockFile() { Release(); }

void LockFile::Release() {
  if (path_.empty()) return;
  // A lock that was broken while we held it (it looked stale to someone) may belong to another
  // writer by now, even one of this process: only the file we created is removed.
  lock_impl::Holder h = lock_impl::Inspect(path_);
  struct stat ours {};
  bool same = fd_ >= 0 && ::fstat(fd_, &ours) == 0 && h.dev == ours.st_dev && h.ino == ours.st_ino;
  if (same && h.readable && h.pid == static_cast<int>(::getpid())) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

Result<void> LockFile::Touch() {
  if (fd_ < 0) return Ok();
  if (::futimens(fd_, nullptr) != 0) return SysError(errno, "touch", path_);
  return Ok();
}

Result<LockFile> AcquireLock(const std::string& path, std::chrono::milliseconds timeout,
                             const Context& ctx) {
  return AcquireLock(path, LockPolicy{.wait = timeout}, ctx);
}

Result<LockFile> AcquireLock(const std::string& path, const LockPolicy& policy,
                             const Context& ctx) {
  VEXA_CHECK(detail::MkdirAll(detail::Dir(path), 0755));
  const std::string content = std::to_string(::getpid()) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + policy.wait;
  int holder = 0;
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string_view rest = content;
      int err = 0;
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          err = errno;
          break;
        }
        rest.remove_prefix(static_cast<size_t>(n));
      }
      if (err != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return SysError(err, "write", path);
      }
      return LockFile(path, fd);
    }
    if (errno != EEXIST) return SysError(errno, "open", path);

    lock_impl::Holder h = lock_impl::Inspect(path);
    if (h.gone) continue;  // released between the two looks: try again at once
    if (h.readable) holder = h.pid;
    if (lock_impl::Stale(h, policy)) {
      VEXA_CHECK(lock_impl::BreakStale(path, h));
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Error err = holder > 0
                      ? Errorf("timed out waiting for lock %s held by process %d", path, holder)
                      : Errorf("timed out waiting for lock %s", path);
      return err.WithId(kErrLockTimeout);
    }
    if (ctx.Sleep(policy.poll)) return *ctx.Err();
  }
}

}  // namespace vexa::fsutil
