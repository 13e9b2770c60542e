// Creating, locking, reading and atomically replacing the configuration and cache files.
#include "internal/config/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/config/config.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::config {
namespace files_impl {

// mkdir -p with the given mode for the folders it makes.
Result<void> MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return Ok();
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return SysError(ENOTDIR, "mkdir", dir);
  }
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    VEXA_CHECK(MakeDirs(dir.substr(0, slash), mode));
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return SysError(errno, "mkdir", dir);
  return Ok();
}

std::string ParentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace files_impl

Result<void> EnsureFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return Ok();
  if (errno != ENOENT) {
    return Errorf("error attempting to access %s: %w", path, SysError(errno, "stat", path));
  }
  if (auto r = files_impl::MakeDirs(files_impl::ParentDir(path), 0755); !r.ok()) {
    return Errorf("unable to create parent directories for file path %s: %w", path, r.error());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf("unable to create file %s: %w", path, SysError(errno, "open", path));
  ::close(fd);
  return Ok();
}

Result<std::vector<fsutil::LockFile>> LockForChange(const std::vector<std::string>& paths) {
  std::vector<fsutil::LockFile> held;
  std::vector<std::string> taken;
  for (const std::string& path : paths) {
    if (std::find(taken.begin(), taken.end(), path) != taken.end()) continue;
    auto lock = fsutil::AcquireLock(path + ".lock", FileLockWait, Context::Background());
    if (!lock.ok()) return Errorf("unable to lock %s: %w", path, lock.error());
    held.push_back(std::move(*lock));
    taken.push_back(path);
  }
  return held;
}

Result<void> WriteConfigFile(const std::string& path, std::string_view content) {
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    VEXA_TRY(target, fsutil::ResolveLinks(path));
  }
  // Tokens live in these files: owner-only whatever mode an older file had.
  return fsutil::WriteAtomic(target, content, 0600);
}

}  // namespace vexa::config
