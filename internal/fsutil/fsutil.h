// File-system operations the console, the companion and the record store share. None of them
// keeps state between calls, and every error is the system's own (SysError), unwrapped, so
// that callers can test it with IsNotExist and the like.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace vexa::fsutil {

// Replaces the file at `path` with `content` so that a reader sees either the old or the whole
// new content, never a part: the content goes to a temporary file beside the target (created
// exclusively, owner-only), is flushed to disk, given `mode`, and renamed over the target; the
// folder is then flushed too (sync_folder). Missing parent folders are created (0755). After a
// failure no temporary file is left and the target is untouched. The temporary file is named
// "." + the target's name + "." + the process id + "-" + a random part + ".tmp", or
// `temp_prefix` + the process id + "-" + a random part when given (for folders whose ignore
// rules name their temporary files by a prefix). A successful write removes the temporary
// files of the same naming that a killed writer left (its process gone, or the file older
// than an hour).
Result<void> WriteAtomic(const std::string& path, std::string_view content, mode_t mode,
                         std::string_view temp_prefix = {});

// The same for content too large to hold in memory: `produce` is called once with a function
// that appends a piece to the temporary file, and may call it any number of times. An error
// from `produce` (or from a write, which `produce` should hand back) abandons the file: the
// temporary file is removed and the target stays as it was. Missing parent folders are not
// created unless `parents` says so, so a write into a folder that has gone away fails.
using AppendFunc = std::function<Result<void>(std::string_view piece)>;
enum class MissingParents { kFail, kCreate };
Result<void> WriteAtomicStream(const std::string& path, mode_t mode,
                               const std::function<Result<void>(const AppendFunc& append)>& produce,
                               MissingParents parents = MissingParents::kFail,
                               std::string_view temp_prefix = {});

// A folder held open by its descriptor, closed when dropped. Writes through it land in that
// folder even when a link is swapped in for one of the names on its path afterwards.
class DirFd {
 public:
  DirFd() = default;
  explicit DirFd(int fd) : fd_(fd) {}
  DirFd(DirFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  DirFd& operator=(DirFd&& o) noexcept;
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens the folder `base` (links in its own path are followed: the caller trusts it) and then
// each of `names` below it in turn, never through a link: a link or a non-folder in place of a
// name fails with ELOOP or ENOTDIR, a missing one with ENOENT unless `create` makes it (0755).
Result<DirFd> OpenBeneath(const std::string& base, const std::vector<std::string>& names,
                          bool create);

// Removes `path` with everything in it, never through a link: its parent is opened as given,
// then every folder below by descriptor with O_NOFOLLOW, and a link met anywhere (the last
// name of `path` included) is removed as a link, so nothing outside the tree is touched even
// when someone swaps a folder for a link meanwhile. A missing `path` is no error.
Result<void> RemoveAllNoFollow(const std::string& path);
// The same for the entry `name` of the folder open as `dirfd`; `shown` names it in errors.
Result<void> RemoveAllAt(int dirfd, const std::string& name, const std::string& shown);

// What the bounded reads give for anything but a regular file (a folder, a FIFO, a device).
inline constexpr ErrorId kErrNotRegular{"not a regular file"};
// The content of the regular file `name` in the folder `dirfd`, its last name never followed:
// opened without blocking (a FIFO answers at once with kErrNotRegular), checked on the
// descriptor, and read to at most `limit` + 1 bytes, so a result longer than `limit` tells the
// caller the file is too large. `shown` names it in errors.
Result<std::string> ReadRegularAt(int dirfd, const std::string& name, size_t limit,
                                  const std::string& shown);
// The same for `path`, links on it followed.
Result<std::string> ReadRegularFile(const std::string& path, size_t limit);

// A new owner-only file in the folder `dirfd`, created exclusively (never through a link) and
// named `prefix` + the process id + "-" + a random number + `suffix`. `shown` names the folder
// in errors.
struct TempAt {
  int fd = -1;
  std::string name;
};
Result<TempAt> CreateTempAt(int dirfd, std::string_view prefix, std::string_view suffix,
                            const std::string& shown);

// WriteAtomic for the file `name` in the folder `dirfd`: the temporary file, the rename, the
// flush of the folder and the removal of leftovers stay inside that folder. `before_rename`, when given, runs once the content is on disk; its error
// abandons the write and is returned. `shown` names the file in errors.
Result<void> WriteAtomicAt(int dirfd, const std::string& name, std::string_view content,
                           mode_t mode, const std::string& shown,
                           const std::function<Result<void>()>& before_rename = nullptr);

// The content of the regular file `name` in the folder `dirfd`, read up to `limit` + 1 bytes so
// that the caller can tell a file past its bound. The file is opened without following a link
// and without waiting on a pipe; a link fails with ELOOP, anything else than a regular file
// with EINVAL, a missing file with ENOENT. `shown` names the file in errors.
Result<std::string> ReadFileAt(int dirfd, const std::string& name, size_t limit,
                               const std::string& shown);

// Appends `content` to the file at `path` (opened for appending, so that writers of whole
// lines in several processes never interleave within a line), creating it with `mode` and its
// missing parent folders (0755).
Result<void> AppendFile(const std::string& path, std::string_view content, mode_t mode);

// Writes `content` over the file at `path` in place: a new file is created with `mode`, an
// existing one is truncated and keeps the mode its owner gave it. Parent folders must exist.
// For files the user names, whose place and mode are the user's (exported descriptors).
Result<void> WriteFile(const std::string& path, std::string_view content, mode_t mode);

// Calls `fn` again while it fails because another process holds the file, for up to about two
// seconds (pauses of 1, 2, 4 ... 50 ms); returns its last result.
Result<void> Retry(const std::function<Result<void>()>& fn);

// The rename WriteAtomic uses (the system's, replacing an existing target). Tests replace it.
extern std::function<Result<void>(const std::string& from, const std::string& to)> rename;

// Flushes the entries of the folder open as `dirfd` (shown as `dir`) to disk. The atomic writes
// call it after their rename, so that a crash cannot take back a file reported written: the
// rename itself lives in the folder, not in the file. Tests replace it.
extern std::function<Result<void>(int dirfd, const std::string& dir)> sync_folder;

// True when `path` is `base` itself or lies below it, judged on the cleaned texts alone (links
// are not followed). A relative path is never within an absolute base, nor the reverse; a
// name that merely begins with ".." (such as "..cache") is within.
bool Within(const std::string& base, const std::string& path);

// A lower-case slug of `text`: runs of anything but a-z and 0-9 become one "-", "-" is trimmed
// from both ends, and the result is cut to `max` bytes (then trimmed again). Non-ASCII letters
// count as separators.
std::string Slug(std::string_view text, size_t max);

// Existence tests, links followed; any error gives false. IsFile is true only for a regular
// file.
bool IsDir(const std::string& path);
bool IsFile(const std::string& path);

// The whole content of the file at `path`. Errors are SysError(errno, "open"/"read", path).
Result<std::string> ReadFile(const std::string& path);
// The file at `path`, or all of standard input when `path` is empty.
Result<std::string> ReadFileOrStdin(const std::string& path);

// The absolute form of `path` with every symbolic link resolved.
Result<std::string> ResolveLinks(const std::string& path);

// Creates the folder and its missing parents with `mode`; a folder that exists is left alone.
Result<void> MkdirAll(const std::string& path, mode_t mode);

// The lexically cleaned path: repeated "/" and "." elements removed, ".." resolved against
// the element before it; "" becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace vexa::fsutil
