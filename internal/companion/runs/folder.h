// The entries of a folder of project tooling, in name order and typed without following links.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"

namespace vexa::companion::runs {

struct Entry {
  enum class Type { kFile, kFolder, kLink, kOther };
  std::string name;
  Type type = Type::kOther;
};

// A missing folder gives the system's error (IsNotExist holds).
Result<std::vector<Entry>> ReadFolder(const std::string& path);

// True when `path` is a folder itself, not a link to one.
bool IsFolder(const std::string& path);

}  // namespace vexa::companion::runs
