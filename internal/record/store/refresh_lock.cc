// The refresh lock: created exclusively, read back to learn who holds it, taken over when stale.
#include "internal/record/store/refresh_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/base/uuid.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/store/places.h"

namespace vexa::record::store {

namespace refresh_lock_impl {

constexpr auto kStaleAfter = std::chrono::minutes(5);
constexpr auto kFutureSlack = std::chrono::seconds(1);
constexpr int kAttempts = 3;

using SysClock = std::chrono::system_clock;

// What a lock file says about its holder.
struct Held {
  bool readable = false;
  SysClock::time_point started;  // from the file, or its modification time when unreadable
  std::string token;
};

// The lock as it is now; nullopt when there is none.
Result<std::optional<Held>> Look(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<Held>();
    return SysError(errno, "lstat", path);
  }
  Held h;
  h.started = SysClock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) {
    if (IsNotExist(text.error())) return std::optional<Held>();
    return text.error();
  }
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_object() && doc.contains("started") && doc["started"].is_string() && doc.contains("token") &&
      doc["token"].is_string()) {
    auto t = ParseRFC3339(doc["started"].get<std::string>());
    if (t.ok()) {
      h.readable = true;
      h.started = *t;
      h.token = doc["token"].get<std::string>();
    }
  }
  return std::optional<Held>(h);
}

// Why the lock counts as stale, or "" while it is held.
std::string Stale(const Held& h, SysClock::time_point now) {
  if (!h.readable) {
    return now - h.started > kStaleAfter ? "its contents cannot be read and it is older than five minutes" : "";
  }
  if (h.started > now + kFutureSlack) return "its start time is in the future";
  if (now - h.started > kStaleAfter) {
    return "it is older than five minutes, so the refresh that took it is taken to have stopped";
  }
  return "";
}

std::string NewToken() {
  std::string out;
  for (char c : NewUUIDv4()) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

// Creates the lock file; false when one exists already.
Result<bool> Create(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return SysError(errno, "open", path);
  }
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return SysError(e, "write", path);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace refresh_lock_impl

Result<RefreshLock> AcquireRefreshLock(const std::string& project) {
  return AcquireRefreshLock(project, std::chrono::system_clock::now());
}

Result<RefreshLock> AcquireRefreshLock(const std::string& project, std::chrono::system_clock::time_point now) {
  namespace impl = refresh_lock_impl;
  VEXA_TRY(std::string path, LocalFile(project, "governance.lock"));
  std::string dir = path.substr(0, path.rfind('/'));
  VEXA_CHECK(fsutil::MkdirAll(dir, 0755));
  const std::string token = impl::NewToken();
  json::Writer w;
  w.BeginObject().Key("started").String(FormatRFC3339(now)).Key("token").String(token).EndObject();
  VEXA_TRY(std::string content, w.Finish());
  std::string note;
  for (int attempt = 0; attempt < impl::kAttempts; ++attempt) {
    VEXA_TRY(bool made, impl::Create(path, content));
    if (made) {
      RefreshLock lock;
      lock.note = note;
      lock.release = [path, token]() -> Result<void> {
        VEXA_TRY(std::optional<impl::Held> now, impl::Look(path));
        if (!now || !now->readable || now->token != token) {
          return Errorf("the refresh lock at %s is no longer this refresh's, so it was left in place", path);
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysError(errno, "remove", path);
        return Ok();
      };
      return lock;
    }
    VEXA_TRY(std::optional<impl::Held> held, impl::Look(path));
    if (!held) continue;  // removed meanwhile: try again
    std::string why = impl::Stale(*held, now);
    if (why.empty()) {
      return Errorf(
          "another refresh of the company policy holds this project's lock, taken at %s; wait for it to finish, "
          "or remove %s if no refresh is running",
          FormatRFC3339(held->started), path);
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysError(errno, "remove", path);
    note = why;
  }
  return Errorf("the company policy refresh lock at %s kept changing while it was being taken; run the refresh again",
                path);
}

Result<void> RefreshRunning(const std::string& project) {
  return RefreshRunning(project, std::chrono::system_clock::now());
}

Result<void> RefreshRunning(const std::string& project, std::chrono::system_clock::time_point now) {
  namespace impl = refresh_lock_impl;
  VEXA_TRY(std::string path, LocalFile(project, "governance.lock"));
  VEXA_TRY(std::optional<impl::Held> held, impl::Look(path));
  if (!held || !impl::Stale(*held, now).empty()) return Ok();
  return Errorf("a refresh of the company policy is running in this project, since %s (%s); wait for it to finish",
                FormatRFC3339(held->started),
                held->readable ? "its lock is younger than five minutes"
                               : "its lock cannot be read and is younger than five minutes");
}

}  // namespace vexa::record::store
