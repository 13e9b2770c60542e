// Bringing the sample project into a folder that already holds the user's files: a shallow
// clone into a temporary folder, copied in without ever replacing what is there.
//
// The sample comes from an address the user may not control, so the copy trusts nothing in
// it: links are recreated as links and never followed, special files are skipped, and every
// file and link is created exclusively below folders opened without following a link, so a
// link planted in the current folder cannot lead a write elsewhere.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/process/git.h"
#include "internal/sdd/shown.h"
#include "internal/specifycmd/init.h"

namespace vexa::specifycmd {
namespace init_clone_impl {

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The names in the folder `fd`, in byte order, so the copy's first failure is always the same.
Result<std::vector<std::string>> Names(int fd, const std::string& rel) {
  int dup = ::dup(fd);
  if (dup < 0) return Errorf("failed to read %s: %w", rel, SysError(errno, "dup", rel));
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    int e = errno;
    ::close(dup);
    return Errorf("failed to read %s: %w", rel, SysError(e, "opendir", rel));
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int e = errno;
  ::closedir(dir);
  if (e != 0) return Errorf("failed to read %s: %w", rel, SysError(e, "readdir", rel));
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> CopyFile(int from_dir, int to_dir, const std::string& name, const std::string& rel, mode_t mode) {
  Fd in(::openat(from_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.ok()) return Errorf("failed to read %s: %w", rel, SysError(errno, "open", rel));
  Fd out(::openat(to_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
  if (!out.ok()) {
    // Something is there already (a file, a folder or a link): it stays as it is.
    if (errno == EEXIST) return Ok();
    return Errorf("failed to write %s: %w", rel, SysError(errno, "open", rel));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errorf("failed to read %s: %w", rel, SysError(errno, "read", rel));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Errorf("failed to write %s: %w", rel, SysError(errno, "write", rel));
      done += w;
    }
  }
  return Ok();
}

Result<void> CopyLink(int from_dir, int to_dir, const std::string& name, const std::string& rel) {
  std::string target(4096, '\0');
  ssize_t n = ::readlinkat(from_dir, name.c_str(), target.data(), target.size());
  if (n < 0) return Errorf("failed to read %s: %w", rel, SysError(errno, "readlink", rel));
  if (static_cast<size_t>(n) >= target.size()) return Errorf("failed to read %s: %w", rel, Error("link too long"));
  target.resize(static_cast<size_t>(n));
  if (::symlinkat(target.c_str(), to_dir, name.c_str()) != 0 && errno != EEXIST) {
    return Errorf("failed to write %s: %w", rel, SysError(errno, "symlink", rel));
  }
  return Ok();
}

// Copies the folder `from_dir` into `to_dir`; `prefix` is the folder's path relative to the
// clone's root ("" for the root).
Result<void> CopyTree(int from_dir, int to_dir, const std::string& prefix) {
  VEXA_TRY(std::vector<std::string> names, Names(from_dir, prefix.empty() ? "." : prefix));
  for (const std::string& name : names) {
    // The sample's history and its hosting files are not the project's.
    if (prefix.empty() && (name == ".git" || name == ".github")) continue;
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    if (::fstatat(from_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Errorf("failed to read %s: %w", rel, SysError(errno, "lstat", rel));
    }
    if (S_ISREG(st.st_mode)) {
      VEXA_CHECK(CopyFile(from_dir, to_dir, name, rel, st.st_mode));
    } else if (S_ISLNK(st.st_mode)) {
      VEXA_CHECK(CopyLink(from_dir, to_dir, name, rel));
    } else if (S_ISDIR(st.st_mode)) {
      Fd sub_from(::openat(from_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub_from.ok()) return Errorf("failed to read %s: %w", rel, SysError(errno, "open", rel));
      if (::mkdirat(to_dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
        return Errorf("failed to create %s: %w", rel, SysError(errno, "mkdir", rel));
      }
      Fd sub_to(::openat(to_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub_to.ok()) {
        // The current folder has a file or a link under this name: what lies below it is the
        // user's, and nothing is written through it.
        if (errno == ENOTDIR || errno == ELOOP) continue;
        return Errorf("failed to create %s: %w", rel, SysError(errno, "open", rel));
      }
      VEXA_CHECK(CopyTree(sub_from.get(), sub_to.get(), rel));
    }
    // Devices, pipes and sockets have no place in a project.
  }
  return Ok();
}

// The folder temporary files go in: $TMPDIR, else /tmp.
std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace init_clone_impl

Result<void> copyDirContents(const std::string& from, const std::string& to) {
  using init_clone_impl::Fd;
  Fd from_dir(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from_dir.ok()) return Errorf("failed to read %s: %w", ".", SysError(errno, "open", from));
  Fd to_dir(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to_dir.ok()) return Errorf("failed to create %s: %w", ".", SysError(errno, "open", to));
  return init_clone_impl::CopyTree(from_dir.get(), to_dir.get(), "");
}

Result<void> cloneRepoIntoCurrentDir(const std::string& repo) {
  std::string pattern = init_clone_impl::TempRoot() + "/vexa-sdd-init-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Errorf("failed to create temp directory: %w", SysError(errno, "mkdtemp", pattern));
  }
  const std::string temp = pattern;
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove{temp};
  const std::string clone = temp + "/repo";
  // "--" keeps an address that begins with "-" from being read as one of git's options.
  auto run = process::GitOutsideProject(Context::Background(), {"clone", "--depth", "1", "--", repo, clone}, {},
                                        process::CaptureOptions{.merge_stderr = true, .max_out = 1 << 20});
  if (!run.ok()) return Errorf("git clone failed: %v\nOutput: %s", Error(sdd::FailureReason(repo, run.error())), "");
  if (!run->status.Success()) {
    Error exit(run->status.signal != 0 ? Sprintf("signal: %d", run->status.signal)
                                       : Sprintf("exit status %d", run->status.code));
    return Errorf("git clone failed: %v\nOutput: %s", exit, sdd::ScrubFetchOutput(repo, run->out));
  }
  return copyDirContents(clone, ".");
}

}  // namespace vexa::specifycmd
