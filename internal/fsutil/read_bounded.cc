// Bounded reads of regular files through a descriptor: the file is opened without blocking (a
// FIFO in its place answers at once), checked to be a regular file on the descriptor itself,
// and read no further than the caller's limit plus one byte, so an oversized file is told
// apart without being read whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/fsutil/fsutil.h"

namespace vexa::fsutil {
namespace {

Result<std::string> readOpened(int fd, size_t limit, const std::string& shown) {
  DirFd owner(fd);  // closes the descriptor
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SysError(errno, "stat", shown);
  if (!S_ISREG(st.st_mode)) return Wrap(Error(kErrNotRegular), shown);
  std::string out;
  const size_t want = limit + 1;
  out.resize(std::min<size_t>(want, st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096));
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() >= want) break;
      out.resize(std::min(want, out.size() * 2));
    }
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError(errno, "read", shown);
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  return out;
}

}  // namespace

Result<std::string> ReadRegularAt(int dirfd, const std::string& name, size_t limit,
                                  const std::string& shown) {
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SysError(errno, "open", shown);
  return readOpened(fd, limit, shown);
}

Result<std::string> ReadRegularFile(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SysError(errno, "open", path);
  return readOpened(fd, limit, path);
}

}  // namespace vexa::fsutil
