// The file steps behind the configuration and cache files: creating a missing file and
// replacing one whole.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::config {

// Creates `path` empty and owner-only (its folders 0755) when it does not exist.
Result<void> EnsureFile(const std::string& path);

// Replaces the file's content owner-only, atomically, so that a crash or a concurrent reader
// never sees half a file. A symbolic link is written through to its target rather than being
// replaced by a plain file.
Result<void> WriteConfigFile(const std::string& path, std::string_view content);

}  // namespace vexa::config
