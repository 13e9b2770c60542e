// Whole-file atomic replacement, appends, and the retry of an operation while another process holds a
// file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "internal/fsutil/detail.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::fsutil {

std::function<Result<void>(const std::string&, const std::string&)> rename =
    [](const std::string& from, const std::string& to) -> Result<void> {
  if (::rename(from.c_str(), to.c_str()) != 0) return SysError(errno, "rename", from + " " + to);
  return Ok();
};

namespace write_atomic_impl {

// Whether `err` says that someone else holds the file. On Linux a rename replaces a target
// that others keep open, so only a file in use as a mount point or as a running program's
// text (EBUSY, ETXTBSY) refuses for a while.
bool busy(const Error& err) {
  int e = ErrnoOf(err);
  return e == EBUSY || e == ETXTBSY;
}

std::optional<Error> WriteAll(int fd, std::string_view content, const std::string& name) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "write", name);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

constexpr size_t kGather = 64 * 1024;

// Closes and removes the temporary file on every way out that did not rename it, an
// exception from the producer included.
struct TempFile {
  int fd;
  std::string path;
  TempFile(int f, std::string p) : fd(f), path(std::move(p)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace write_atomic_impl

Result<void> Retry(const std::function<Result<void>()>& fn) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    Result<void> r = fn();
    if (r.ok() || !write_atomic_impl::busy(r.error())) return r;
    if (std::chrono::steady_clock::now() > deadline) return r;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Result<void> WriteAtomic(const std::string& path, std::string_view content, mode_t mode,
                         std::string_view temp_prefix) {
  return WriteAtomicStream(
      path, mode, [content](const AppendFunc& append) { return append(content); },
      MissingParents::kCreate, temp_prefix);
}

Result<void> WriteAtomicStream(const std::string& path, mode_t mode,
                               const std::function<Result<void>(const AppendFunc& append)>& produce,
                               MissingParents parents, std::string_view temp_prefix) {
  std::string dir = detail::Dir(path);
  if (parents == MissingParents::kCreate) VEXA_CHECK(detail::MkdirAll(dir, 0755));

  // The temporary file sits beside the target so that the final rename never crosses file
  // systems, which would make it a copy.
  std::string prefix = temp_prefix.empty() ? "." + detail::Base(path) + "." : std::string(temp_prefix);
  std::string suffix = temp_prefix.empty() ? ".tmp" : "";
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    tmp = detail::Join(dir, prefix + std::to_string(detail::RandomNumber()) + suffix);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return SysError(errno, "open", tmp);
  write_atomic_impl::TempFile file{fd, tmp};

  // Small pieces are gathered so that a producer writing a line at a time does not cost a
  // system call per line.
  std::string pending;
  std::optional<Error> err;
  AppendFunc append = [&](std::string_view piece) -> Result<void> {
    if (err) return *err;
    if (pending.size() + piece.size() < write_atomic_impl::kGather) {
      pending.append(piece);
      return Ok();
    }
    err = write_atomic_impl::WriteAll(file.fd, pending, tmp);
    pending.clear();
    if (!err) err = write_atomic_impl::WriteAll(file.fd, piece, tmp);
    if (err) return *err;
    return Ok();
  };
  Result<void> produced = produce(append);
  if (!produced.ok()) return produced.error();
  if (err) return *err;
  err = write_atomic_impl::WriteAll(file.fd, pending, tmp);
  if (!err && ::fsync(file.fd) != 0) err = SysError(errno, "sync", tmp);
  if (::close(std::exchange(file.fd, -1)) != 0 && !err) err = SysError(errno, "close", tmp);
  if (!err && ::chmod(tmp.c_str(), mode & 07777) != 0) err = SysError(errno, "chmod", tmp);
  if (!err) {
    Result<void> moved = Retry([&] { return rename(tmp, path); });
    if (!moved.ok()) err = moved.error();
  }
  if (err) return *err;
  file.path.clear();  // renamed: nothing to remove
  return Ok();
}

Result<void> AppendFile(const std::string& path, std::string_view content, mode_t mode) {
  VEXA_CHECK(detail::MkdirAll(detail::Dir(path), 0755));
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return SysError(errno, "open", path);
  if (auto err = write_atomic_impl::WriteAll(fd, content, path)) {
    ::close(fd);
    return *err;
  }
  if (::close(fd) != 0) return SysError(errno, "close", path);
  return Ok();
}

}  // namespace vexa::fsutil
