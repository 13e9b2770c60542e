// Bounded reads of run records and the other files of project tooling.
#include "internal/companion/runs/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/format.h"

namespace vexa::companion::runs {
namespace read_impl {

constexpr std::string_view kKind = "runs";

}  // namespace read_impl

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<std::string> ReadRun(const std::string& path) {
  const std::string name = BaseName(path);
  const Error notFile =
      Error(Sprintf("%s is not a file", name)).WithStatus(400, std::string(read_impl::kKind));
  // The entry is looked at first, so that a device or pipe is never opened at all.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return SysError(errno, "stat", path);
  if (!S_ISREG(st.st_mode)) return notFile;
  // Opened without following a link and without waiting for a writer of a pipe, then checked
  // again through the descriptor, so what is checked is what is read even when the entry was
  // swapped in between.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    int e = errno;
    // A link is refused by the open itself; it is not a file, whatever it points to.
    if (e == ELOOP || e == ENXIO || e == EISDIR) return notFile;
    return SysError(e, "open", path);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return SysError(errno, "stat", path);
  if (!S_ISREG(st.st_mode)) return notFile;
  const Error tooLarge =
      Error(Sprintf("%s is larger than %d bytes", name, kMaxRunRecord))
          .WithStatus(413, std::string(read_impl::kKind));
  if (st.st_size > kMaxRunRecord) return tooLarge;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (static_cast<int64_t>(out.size()) > kMaxRunRecord) return tooLarge;
  }
  return out;
}

}  // namespace vexa::companion::runs
