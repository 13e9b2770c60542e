// Questions about files on disk, reading one whole, folder creation, and the random part of
// temporary names.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <random>

#include "internal/fsutil/detail.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::fsutil {

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError(errno, "open", path);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return SysError(e, "read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return SysError(errno, "open", path);
  for (size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return SysError(e, "write", path);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return SysError(errno, "close", path);
  return Ok();
}

Result<std::string> ResolveLinks(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return SysError(errno, "realpath", path);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

namespace detail {

uint32_t RandomNumber() {
  thread_local std::mt19937 gen([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(::syscall(SYS_gettid)),
                      static_cast<unsigned>(
                          std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937(seq);
  }());
  return static_cast<uint32_t>(gen());
}

Result<void> MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return SysError(ENOTDIR, "mkdir", path);
  }
  // Create the parent first; it is what precedes the last element.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    VEXA_CHECK(MkdirAll(path.substr(0, slash), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // Another process may have made it in the meantime.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return SysError(e, "mkdir", path);
  }
  return Ok();
}

}  // namespace detail

Result<void> MkdirAll(const std::string& path, mode_t mode) { return detail::MkdirAll(path, mode); }

}  // namespace vexa::fsutil
