// Lock files shared between processes: exclusive creation, the holder's id and token inside,
// polling, and the guarded breaking of locks whose holder has gone.
#include "internal/fsutil/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

#include "internal/base/format.h"
#include "internal/fsutil/detail.h"
#include "internal/fsutil/fsutil.h"
#include "internal/process/pid.h"

namespace vexa::fsutil {

std::function<void(const std::string& path)> on_judged_stale;

namespace lock_impl {

using Clock = std::chrono::system_clock;

// What a look at an existing lock or guard file found.
struct Holder {
  bool gone = false;      // the file no longer exists
  bool readable = false;  // its first line is a process id
  int pid = 0;
  std::string token;      // its second line; empty in a lock written without one
  std::string identity;   // its third line: the holder's process::Identity, to tell a reused id
  std::string content;    // everything read, to tell two holdings apart
  dev_t dev = 0;
  ino_t ino = 0;
  Clock::time_point modified;
};

Clock::time_point ModifiedOf(const struct stat& st) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The process id on the first line of `content`, the token on the second and the holder's
// identity on the third. A first line that is not a plain positive number leaves the holder
// unreadable.
void Parse(std::string_view content, Holder* h) {
  size_t eol = content.find('\n');
  std::string_view first = content.substr(0, eol);
  while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.remove_suffix(1);
  if (first.empty() || first.size() > 10) return;
  int64_t pid = 0;
  for (char c : first) {
    if (c < '0' || c > '9') return;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0 || pid > INT32_MAX) return;
  h->readable = true;
  h->pid = static_cast<int>(pid);
  std::string* rest[] = {&h->token, &h->identity};
  for (std::string* field : rest) {
    if (eol == std::string_view::npos) return;
    content.remove_prefix(eol + 1);
    eol = content.find('\n');
    std::string_view line = content.substr(0, eol);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    *field = std::string(line);
  }
}

Holder Inspect(const std::string& path) {
  Holder h;
  struct stat st {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    h.gone = err == ENOENT;
    // A lock that cannot be read (another user's) still has an age.
    if (!h.gone && ::stat(path.c_str(), &st) == 0) {
      h.dev = st.st_dev;
      h.ino = st.st_ino;
      h.modified = ModifiedOf(st);
    }
    return h;
  }
  if (::fstat(fd, &st) == 0) {
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    h.modified = ModifiedOf(st);
  }
  char buf[128];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return h;
  h.content.assign(buf, static_cast<size_t>(n));
  Parse(h.content, &h);
  return h;
}

// Same file, same content, same time: nobody released, took or touched it between two looks.
bool Unchanged(const Holder& judged, const Holder& now) {
  return !judged.gone && !now.gone && judged.dev == now.dev && judged.ino == now.ino &&
         judged.content == now.content && judged.modified == now.modified;
}

std::chrono::seconds AgeOf(const Holder& h) {
  auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - h.modified);
  return age.count() < 0 ? std::chrono::seconds(0) : age;
}

// Whether the process that wrote `h` has ended. Its id may have passed to a later process by
// now; the identity it wrote tells the two apart. A holder of another user that may not be
// signalled still runs: Exists, not IsAlive.
bool HolderGone(const Holder& h) {
  if (!process::Exists(h.pid)) return true;
  return !h.identity.empty() && process::Identity(h.pid).first != h.identity;
}

bool Stale(const Holder& h, const LockPolicy& policy) {
  auto age = Clock::now() - h.modified;
  if (policy.stale_age.count() > 0) return age > policy.stale_age;
  if (h.readable) return HolderGone(h);
  return age > kLockStaleAfter;
}

// What a lock or guard file holds: this process's id, `token` and this process's identity.
std::string Content(const std::string& token) {
  return std::to_string(::getpid()) + "\n" + token + "\n" + process::Identity(::getpid()).first + "\n";
}

std::string NewToken() {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08x%08x", detail::RandomNumber(), detail::RandomNumber());
  return buf;
}

// Creates `path` exclusively, owner-only, holding `content`. Returns the open descriptor, or -1
// when the file exists already.
Result<int> CreateHolding(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return -1;
    return SysError(errno, "open", path);
  }
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return SysError(err, "write", path);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return fd;
}

// Whether the file open as `fd` is still the one at `path` with this process's id and `token`
// inside. The descriptor keeps the file's identity from passing to a new file meanwhile.
bool StillOurs(int fd, const std::string& path, const std::string& token) {
  struct stat ours {};
  if (fd < 0 || ::fstat(fd, &ours) != 0) return false;
  Holder h = Inspect(path);
  return !h.gone && h.dev == ours.st_dev && h.ino == ours.st_ino && h.readable &&
         h.pid == static_cast<int>(::getpid()) && h.token == token;
}

// The guard under which a lock is broken or released: the lock's path with ".break" added,
// created exclusively with the same content as a lock. It is held for a few system calls only,
// so one whose holder has died, or that is older than kLockStaleAfter, was abandoned and is
// cleared by whoever finds it.
class Guard {
 public:
  Guard() = default;
  Guard(Guard&& o) noexcept
      : path_(std::move(o.path_)), token_(std::move(o.token_)), fd_(std::exchange(o.fd_, -1)) {}
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  ~Guard() {
    if (fd_ < 0) return;
    if (StillOurs(fd_, path_, token_)) ::unlink(path_.c_str());
    ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

  // One attempt at the guard of the lock at `lock_path`; holds nothing when another live
  // process is at it.
  static Result<Guard> Try(const std::string& lock_path, std::chrono::milliseconds max_age) {
    Guard g;
    g.path_ = lock_path + ".break";
    g.token_ = NewToken();
    const std::string content = Content(g.token_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      VEXA_TRY(g.fd_, CreateHolding(g.path_, content));
      if (g.fd_ >= 0) return g;
      Holder other = Inspect(g.path_);
      if (other.gone) continue;
      bool abandoned = max_age.count() > 0
                           ? Clock::now() - other.modified > max_age
                           : (other.readable && HolderGone(other)) ||
                                 Clock::now() - other.modified > kLockStaleAfter;
      if (!abandoned) return g;
      ClearAbandoned(g.path_, other);
    }
    return g;
  }

  // Waits for the guard while its holder works, for as long as an abandoned one takes to be
  // cleared at most; holds nothing when that did not do.
  static Guard Wait(const std::string& lock_path, std::chrono::milliseconds max_age) {
    std::chrono::milliseconds bound =
        max_age.count() > 0 ? max_age : std::chrono::milliseconds(kLockStaleAfter);
    auto until = std::chrono::steady_clock::now() + bound + std::chrono::seconds(1);
    for (;;) {
      auto g = Try(lock_path, max_age);
      if (!g.ok() || g->held() || std::chrono::steady_clock::now() > until) {
        return g.ok() ? std::move(*g) : Guard();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  // Moves the abandoned guard aside first, so that a guard someone took meanwhile can be
  // recognised by its token and put back.
  static void ClearAbandoned(const std::string& path, const Holder& judged) {
    std::string aside = path + "." + std::to_string(detail::RandomNumber());
    if (::rename(path.c_str(), aside.c_str()) != 0) return;
    if (!Unchanged(judged, Inspect(aside))) (void)::link(aside.c_str(), path.c_str());
    ::unlink(aside.c_str());
  }

  std::string path_;
  std::string token_;
  int fd_ = -1;
};

// Removes the lock at `path` judged stale as `judged`, under its guard and only when it is
// still that very lock. Returns false when another waiter holds the guard (the caller waits as
// for a held lock), true when the lock was removed or has changed (the caller looks again).
Result<bool> BreakStale(const std::string& path, const Holder& judged,
                        std::chrono::milliseconds guard_age) {
  VEXA_TRY(Guard guard, Guard::Try(path, guard_age));
  if (!guard.held()) return false;
  Holder now = Inspect(path);
  if (!Unchanged(judged, now)) return true;  // released, taken afresh or touched meanwhile
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysError(errno, "remove", path);
  return true;
}

Error TimedOut(const std::string& path, const Holder& last) {
  auto busy = std::make_shared<LockBusy>();
  busy->pid = last.readable ? last.pid : 0;
  busy->age = AgeOf(last);
  std::string age = Sprintf("%ds old", static_cast<long long>(busy->age.count()));
  Error err = busy->pid > 0 ? Errorf("timed out waiting for lock %s (%s) held by process %d", path, age,
                                     busy->pid)
                            : Errorf("timed out waiting for lock %s (%s)", path, age);
  return err.WithId(kErrLockTimeout).WithDetail(std::move(busy));
}

}  // namespace lock_impl

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      token_(std::move(other.token_)),
      guard_age_(other.guard_age_) {
  other.path_.clear();
  other.fd_ = -1;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    (void)Release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    token_ = std::move(other.token_);
    guard_age_ = other.guard_age_;
    other.path_.clear();
    other.fd_ = -1;
  }
  return *this;
}

LockFile::~LockFile() { (void)Release(); }

Result<void> LockFile::Release() {
  if (path_.empty()) return Ok();
  Result<void> result = Ok();
  {
    // A lock that was broken while we held it (it looked stale to someone) may belong to
    // another writer by now, even one of this process: only the file we created is removed,
    // and under the guard, so that it cannot be broken and taken between the look and the
    // removal.
    lock_impl::Guard guard = lock_impl::Guard::Wait(path_, guard_age_);
    if (lock_impl::StillOurs(fd_, path_, token_)) {
      Result<void> removed = Retry([&]() -> Result<void> {
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return SysError(errno, "remove", path_);
        return Ok();
      });
      if (!removed.ok()) {
        result = Error::Make(Sprintf("the lock %s could not be released: %s", path_,
                                     removed.error().message()),
                             &removed.error());
      }
    }
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  return result;
}

struct Heartbeat::State {
  std::jthread thread;
};

Heartbeat::Heartbeat(LockFile& lock, std::chrono::milliseconds every)
    : state_(std::make_unique<State>()) {
  state_->thread = std::jthread([&lock, every](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> held(mu);
    while (!cv.wait_for(held, stop, every, [] { return false; }) && !stop.stop_requested()) {
      (void)lock.Touch();
    }
  });
}

Heartbeat::~Heartbeat() = default;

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
  // The first line is all that older readers of lock files look at.
  const std::string token = lock_impl::NewToken();
  const std::string content = lock_impl::Content(token);
  const auto deadline = std::chrono::steady_clock::now() + policy.wait;
  lock_impl::Holder last;
  for (;;) {
    VEXA_TRY(int fd, lock_impl::CreateHolding(path, content));
    if (fd >= 0) return LockFile(path, fd, token, policy.guard_stale_age);

    lock_impl::Holder h = lock_impl::Inspect(path);
    if (h.gone) continue;  // released between the two looks: try again at once
    last = h;
    if (lock_impl::Stale(h, policy)) {
      if (on_judged_stale) on_judged_stale(path);
      VEXA_TRY(bool moved_on, lock_impl::BreakStale(path, h, policy.guard_stale_age));
      if (moved_on) continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return lock_impl::TimedOut(path, last);
    if (ctx.Sleep(policy.poll)) return *ctx.Err();
  }
}

}  // namespace vexa::fsutil
