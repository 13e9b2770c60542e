// The file steps behind the configuration and cache files: creating a missing file, locking
// one for a change and replacing one whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/fsutil/lock.h"

namespace vexa::config {

// Creates `path` empty and owner-only (its folders 0755) when it does not exist.
Result<void> EnsureFile(const std::string& path);

// Replaces the file's content owner-only, atomically, so that a crash or a concurrent reader
// never sees half a file. A symbolic link is written through to its target rather than being
// replaced by a plain file.
Result<void> WriteConfigFile(const std::string& path, std::string_view content);

// Takes the locks beside `paths`, in their order (each path with ".lock" added; a path named
// twice is locked once), waiting up to FileLockWait for each, that every read-modify-write of those files holds from its read to
// its write, so that programs changing a file at the same time never drop each other's
// changes. A lock that stays held fails with "unable to lock <path>: timed out waiting for
// lock <path>.lock (<age> old) held by process <pid>". The locks are released when the
// returned value goes.
Result<std::vector<fsutil::LockFile>> LockForChange(const std::vector<std::string>& paths);

}  // namespace vexa::config
