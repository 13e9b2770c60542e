// How the workspace setup lays files into a project it does not trust: a file is replaced
// whole (so a link planted at its name is replaced, not written through), and whether the
// project already has a file is decided without following a link at its name.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace vexa::sdd::workspace_files {

// True when anything stands at `path`, a dangling link included; an entry that cannot be
// looked up counts as missing.
inline bool Present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates `dir` and its missing parents.
inline Result<void> MakeFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return SysError(ec.value(), "mkdir", dir);
  return Ok();
}

}  // namespace vexa::sdd::workspace_files
