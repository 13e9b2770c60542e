// What the probe vocabulary takes from the source analysers: the surface element, the source
// walk with its skipped folders, the build-marker table and the comparable form of a route.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::discovery::model {

// One element of a system's interface surface.
struct Element {
  std::string kind;
  std::string name;
  std::string from;
  int64_t line = 0;   // left out of JSON when 0
  std::string via;    // the probe that added it; left out when empty

  bool operator==(const Element&) const = default;
};

// What the source walk knows of a file it visits (a link's target's, for a link).
struct FileInfo {
  std::string name;  // base name of the path walked
  int64_t size = 0;
  uint32_t mode = 0;
};

// Called for each source file with its path (the root joined with the path below it) and its
// information; an error stops the walk and is returned by it.
using SourceVisit = std::function<Result<void>(const std::string& path, const FileInfo& info)>;

// The folder names the source walk never enters.
bool SkippedFolder(std::string_view name);

// Walks the tree under `root` depth first, each folder's entries in byte order of their names,
// without following links to folders and passing over what cannot be read. Skipped folders
// are not entered, except, with `keep_java_roots`, inside a Java source root. Regular files
// are visited, and links to regular files within the root (links resolved).
Result<void> walkSource(const std::string& root, bool keep_java_roots, const SourceVisit& visit);

// The ecosystem a build file's base name marks ("pom.xml" is "maven"), or empty.
std::string_view markers(std::string_view base_name);

// The ecosystem of the marker file nearest to `root` (fewest folders below it; on a tie the
// first the walk visits); empty when there is none.
std::string PrimaryEcosystem(const std::string& root);

// The comparable form of a route: every path parameter ("{id}", "<id>", "[id]", ":id")
// becomes "{}", one trailing "/" is dropped, and nothing left becomes "/".
std::string NormalizeRoute(std::string_view route);

}  // namespace vexa::discovery::model
