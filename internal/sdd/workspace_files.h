// How the workspace setup lays files into a project it does not trust: a file is replaced
// whole (so a link planted at its name is replaced, not written through), and whether the
// project already has a file is decided without following a link at its name.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/result.h"

namespace vexa::sdd::workspace_files {

// True when anything stands at `path`, a dangling link included; an entry that cannot be
// looked up counts as missing.
inline bool Present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Refuses a symbolic link at any name on the way from `project` down to `project/rel` ("a/b":
// a, then a/b), naming the first one found: a write below such a name would land wherever the
// link leads. Names that do not exist yet pass; the project folder itself is trusted.
inline Result<void> RefuseLinksOnTheWay(const std::string& project, std::string_view rel, std::string_view why) {
  std::string path = project;
  for (size_t start = 0; start < rel.size();) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    path += "/";
    path += rel.substr(start, end - start);
    start = end + 1;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return Ok();
      return SysError(errno, "lstat", path);
    }
    if (S_ISLNK(st.st_mode)) return Errorf("%s is a symbolic link; %s", path, why);
  }
  return Ok();
}

// Creates `dir` and its missing parents.
inline Result<void> MakeFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return SysError(ec.value(), "mkdir", dir);
  return Ok();
}

}  // namespace vexa::sdd::workspace_files
