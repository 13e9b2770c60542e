// Helpers the fsutil files share; not for use outside this folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::fsutil::detail {

// A random number for temporary names; each thread draws from its own seeded generator, so
// threads never walk the same sequence.
uint32_t RandomNumber();

// A name for a temporary file: `prefix`, this process's id, "-", a random number and
// `suffix`. The id tells a later writer whether the file's writer is still at work.
std::string TempName(std::string_view prefix, std::string_view suffix);

// Removes the temporary files named as TempName names them with `prefix` and `suffix` (or with
// a random number alone, as older writers named them) in the folder `dirfd` whose writer is
// gone: no such process runs, or the file is older than an hour. A killed writer leaves its
// temporary file behind, possibly a whole copy of a file holding secrets. Failures are ignored.
void RemoveLeftoverTemps(int dirfd, std::string_view prefix, std::string_view suffix);

// The folder part of `path`, cleaned ("." when there is none).
std::string Dir(std::string_view path);
// The last element of `path` ("." for an empty path, "/" for the root).
std::string Base(std::string_view path);
// `dir` and `name` joined by one "/".
std::string Join(std::string_view dir, std::string_view name);

// Creates `path` and any missing parents with `mode`; an existing folder is fine.
Result<void> MkdirAll(const std::string& path, mode_t mode);

}  // namespace vexa::fsutil::detail
