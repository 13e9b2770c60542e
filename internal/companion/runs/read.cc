// Bounded reads of run records.
#include "internal/companion/runs/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/format.h"

namespace vexa::companion::runs {
namespace read_impl {

constexpr std::string_view kKind = "runs";

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace read_impl

Result<std::string> ReadRun(const std::string& path) {
  const Error notFile =
      Error(Sprintf("%s is not a file", path)).WithStatus(400, std::string(read_impl::kKind));
  // Opened first and checked through the descriptor, so what is checked is what is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return notFile;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return notFile;
  const Error tooLarge =
      Error(Sprintf("%s is larger than %d bytes", read_impl::baseName(path), kMaxRunRecord))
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
