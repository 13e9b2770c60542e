#include "internal/specifycmd/project.h"

#include "internal/record/store/places.h"

namespace vexa::specifycmd {

std::string projectDir(std::string dir) {
  if (dir.empty()) dir = ".";
  auto root = record::store::ProjectRoot(dir);
  return root.ok() ? *root : dir;
}

}  // namespace vexa::specifycmd
