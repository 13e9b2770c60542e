// Folders held by descriptor and atomic writes relative to them, so that a write checked
// against a path cannot be led elsewhere by a link swapped into that path later.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "internal/fsutil/detail.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::fsutil {

DirFd& DirFd::operator=(DirFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

DirFd::~DirFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<DirFd> OpenBeneath(const std::string& base, const std::vector<std::string>& names,
                          bool create) {
  DirFd cur(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return SysError(errno, "open", base);
  std::string shown = base;
  for (const std::string& name : names) {
    shown = detail::Join(shown, name);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return SysError(EINVAL, "open", shown);
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(cur.get(), name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(cur.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return SysError(errno, "mkdir", shown);
      }
      fd = ::openat(cur.get(), name.c_str(), flags);
    }
    if (fd < 0) return SysError(errno, "open", shown);
    cur = DirFd(fd);
  }
  return cur;
}

Result<std::string> ReadFileAt(int dirfd, const std::string& name, size_t limit,
                               const std::string& shown) {
  auto text = ReadRegularAt(dirfd, name, limit, shown);
  // Callers of this form tell "not a regular file" by its errno, as they do a link's ELOOP.
  if (!text.ok() && Is(text.error(), kErrNotRegular)) return SysError(EINVAL, "open", shown);
  return text;
}

Result<TempAt> CreateTempAt(int dirfd, std::string_view prefix, std::string_view suffix,
                            const std::string& shown) {
  TempAt t;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    t.name = detail::TempName(prefix, suffix);
    t.fd = ::openat(dirfd, t.name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (t.fd >= 0 || errno != EEXIST) break;
  }
  if (t.fd < 0) return SysError(errno, "open", detail::Join(shown, t.name));
  return t;
}

Result<void> WriteAtomicAt(int dirfd, const std::string& name, std::string_view content,
                           mode_t mode, const std::string& shown,
                           const std::function<Result<void>()>& before_rename) {
  const std::string prefix = "." + name + ".";
  VEXA_TRY(TempAt t, CreateTempAt(dirfd, prefix, ".tmp", detail::Dir(shown)));
  std::optional<Error> err;
  for (std::string_view rest = content; !rest.empty() && !err;) {
    ssize_t n = ::write(t.fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = SysError(errno, "write", shown);
    if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
  }
  if (!err && ::fsync(t.fd) != 0) err = SysError(errno, "sync", shown);
  if (!err && ::fchmod(t.fd, mode & 07777) != 0) err = SysError(errno, "chmod", shown);
  if (::close(t.fd) != 0 && !err) err = SysError(errno, "close", shown);
  if (!err && before_rename) {
    Result<void> ok = before_rename();
    if (!ok.ok()) err = ok.error();
  }
  if (!err) {
    Result<void> moved = Retry([&]() -> Result<void> {
      if (::renameat(dirfd, t.name.c_str(), dirfd, name.c_str()) != 0) {
        return SysError(errno, "rename", shown);
      }
      return Ok();
    });
    if (!moved.ok()) err = moved.error();
  }
  if (err) {
    ::unlinkat(dirfd, t.name.c_str(), 0);
    return *err;
  }
  VEXA_CHECK(sync_folder(dirfd, detail::Dir(shown)));
  detail::RemoveLeftoverTemps(dirfd, prefix, ".tmp");
  return Ok();
}

}  // namespace vexa::fsutil
