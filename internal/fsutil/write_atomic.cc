// Whole-file atomic replacement, appends, the retry of an operation while another process holds a
// file, and the clearing of temporary files that killed writers left.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#include "internal/fsutil/detail.h"
#include "internal/fsutil/fsutil.h"
#include "internal/process/pid.h"

namespace vexa::fsutil {

std::function<Result<void>(const std::string&, const std::string&)> rename =
    [](const std::string& from, const std::string& to) -> Result<void> {
  if (::rename(from.c_str(), to.c_str()) != 0) return SysError(errno, "rename", from + " " + to);
  return Ok();
};

std::function<Result<void>(int, const std::string&)> sync_folder = [](int dirfd,
                                                                      const std::string& dir) -> Result<void> {
  int rc = ::fsync(dirfd);
  if (rc != 0 && errno == EBADF) {
    // A folder held only as a place (O_PATH) is opened for reading to be flushed.
    int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return SysError(errno, "sync", dir);
    rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    errno = err;
  }
  // Some file systems cannot flush a folder at all; there is nothing more to be had there.
  if (rc != 0 && errno != EINVAL) return SysError(errno, "sync", dir);
  return Ok();
};

namespace detail {

std::string TempName(std::string_view prefix, std::string_view suffix) {
  return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(RandomNumber()) +
         std::string(suffix);
}

namespace {

// The process id in the part of a temporary name between prefix and suffix: "<pid>-<random>",
// 0 for the bare "<random>" of older writers, -1 when the part is not a temporary's at all.
long WriterOf(std::string_view middle) {
  auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 10 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return digits(middle) ? 0 : -1;
  if (!digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1))) return -1;
  return std::stol(std::string(middle.substr(0, dash)));
}

}  // namespace

void RemoveLeftoverTemps(int dirfd, std::string_view prefix, std::string_view suffix) {
  int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  const auto now = std::chrono::system_clock::now();
  while (const dirent* e = ::readdir(listing)) {
    std::string_view name = e->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix) {
      continue;
    }
    long writer = WriterOf(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    if (writer < 0) continue;
    struct stat st {};
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    bool gone = writer > 0 && writer <= INT32_MAX && !process::Exists(static_cast<int>(writer));
    if (gone || now - modified > std::chrono::hours(1)) ::unlinkat(dirfd, e->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace detail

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
  DirFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return SysError(errno, "open", dir);

  // The temporary file sits beside the target so that the final rename never crosses file
  // systems, which would make it a copy.
  std::string prefix = temp_prefix.empty() ? "." + detail::Base(path) + "." : std::string(temp_prefix);
  std::string suffix = temp_prefix.empty() ? ".tmp" : "";
  VEXA_TRY(TempAt created, CreateTempAt(folder.get(), prefix, suffix, dir));
  std::string tmp = detail::Join(dir, created.name);
  write_atomic_impl::TempFile file{created.fd, tmp};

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
  VEXA_CHECK(sync_folder(folder.get(), dir));
  detail::RemoveLeftoverTemps(folder.get(), prefix, suffix);
  return Ok();
}

namespace write_atomic_impl {

// Opens `path` with `flags` (created with `mode`), writes `content` and closes it.
Result<void> WriteInPlace(const std::string& path, std::string_view content, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  if (fd < 0) return SysError(errno, "open", path);
  if (auto err = WriteAll(fd, content, path)) {
    ::close(fd);
    return *err;
  }
  if (::close(fd) != 0) return SysError(errno, "close", path);
  return Ok();
}

}  // namespace write_atomic_impl

Result<void> AppendFile(const std::string& path, std::string_view content, mode_t mode) {
  VEXA_CHECK(detail::MkdirAll(detail::Dir(path), 0755));
  return write_atomic_impl::WriteInPlace(path, content, O_APPEND, mode);
}

Result<void> WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  return write_atomic_impl::WriteInPlace(path, content, O_TRUNC, mode);
}

}  // namespace vexa::fsutil
