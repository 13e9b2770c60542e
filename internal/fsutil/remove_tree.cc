// Recursive removal that never leaves the tree it was given: every folder is opened by
// descriptor without following links, and a link met anywhere, the top included, is removed as
// a link. A folder swapped for a link while the removal runs is therefore never entered.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "internal/fsutil/detail.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::fsutil {
namespace {

// Empties the folder open as `fd` (shown as `shown`), taking the descriptor over.
Result<void> emptyFolder(int fd, const std::string& shown) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    return SysError(e, "open", shown);
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int readErr = errno;
  if (readErr != 0) {
    ::closedir(d);
    return SysError(readErr, "read", shown);
  }
  const int dfd = ::dirfd(d);
  Result<void> out = Ok();
  for (const std::string& name : names) {
    out = RemoveAllAt(dfd, name, detail::Join(shown, name));
    if (!out.ok()) break;
  }
  ::closedir(d);
  return out;
}

}  // namespace

Result<void> RemoveAllAt(int dirfd, const std::string& name, const std::string& shown) {
  // Unlinking first removes files and links alike without looking at what they point to.
  if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return Ok();
  if (errno != EISDIR && errno != EPERM) return SysError(errno, "remove", shown);
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Ok();
    return SysError(errno, "open", shown);
  }
  VEXA_CHECK(emptyFolder(fd, shown));
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return SysError(errno, "remove", shown);
  }
  return Ok();
}

Result<void> RemoveAllNoFollow(const std::string& path) {
  std::string clean = path;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  const size_t slash = clean.rfind('/');
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : clean.substr(0, slash));
  const std::string name = slash == std::string::npos ? clean : clean.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return SysError(EINVAL, "remove", path);
  DirFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parentFd.get() < 0) {
    if (errno == ENOENT) return Ok();
    return SysError(errno, "open", parent);
  }
  return RemoveAllAt(parentFd.get(), name, clean);
}

}  // namespace vexa::fsutil
