// What the probe vocabulary takes from the source analysers: the surface element, the source
// walk with its skipped folders, the build-marker table and the comparable form of a route.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/discovery/model/rule.h"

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

// How one walk of a tree treats what it meets. Every walk of the analysers goes through
// WalkTree, so they share one order and one rule for links: depth first, each folder's entries
// in byte order of their names, links to folders never followed.
struct TreeWalk {
  // Whether to enter the folder at `path`, named `name`, below the root. Unset: every folder.
  std::function<bool(const std::string& path, const std::string& name)> enter;
  // Called for every entry that is not a folder (links of any kind included); an error stops
  // the walk and is returned by it.
  std::function<Result<void>(const std::string& path, const std::string& name)> other;
  // Whether a root or folder that cannot be examined or listed ends the walk with that error;
  // otherwise it is passed over.
  bool stop_on_error = false;
};

// Walks the tree under `root`. A root that is not a folder (a link to one included) is handed
// to `other` itself.
Result<void> WalkTree(const std::string& root, const TreeWalk& walk);

// The source-file test: a regular file passes with its own information; a link passes when
// its target, all links resolved, is a regular file within `resolved_root`, with the target's
// information. Everything else (folders, broken links, devices, links out of the root) fails.
std::optional<FileInfo> sourceFile(const std::string& resolved_root, const std::string& path);

// Whether `path`, relative to `root`, lies inside a Java source root (src/main/java or
// src/test/java), where package folders may bear the names of skipped folders.
bool inJavaSourceRoot(const std::string& root, const std::string& path);

// Walks the tree under `root`, passing over what cannot be read, and visits each source file.
// Skipped folders are not entered, except, with `keep_java_roots`, inside a Java source root.
Result<void> walkSource(const std::string& root, bool keep_java_roots, const SourceVisit& visit);
// The source walk without the Java source-root exception.
Result<void> WalkSource(const std::string& root, const SourceVisit& visit);

// The path of `path` below `root` with "/" between its elements ("\\" turned into "/" too).
std::string RelativeSlash(const std::string& root, const std::string& path);

// The ecosystem a build file's base name marks ("pom.xml" is "maven"), or empty.
std::string_view markers(std::string_view base_name);

// The ecosystem of the marker file nearest to `root` (fewest folders below it; on a tie the
// first the walk visits); empty when there is none.
std::string PrimaryEcosystem(const std::string& root);

// The comparable form of a route: every path parameter ("{id}", "<id>", "[id]", ":id")
// becomes "{}", one trailing "/" is dropped, and nothing left becomes "/".
std::string NormalizeRoute(std::string_view route);

// Writes one element as a JSON object (`line` left out when 0, `via` when empty).
void WriteElementJSON(json::Writer& w, const Element& e);

// The answer of the surface probe.
class SurfaceResult : public ProbeResult {
 public:
  std::vector<std::string> ecosystems;  // sorted, each once; null in JSON when empty
  std::vector<Element> elements;        // one per kind and name, by kind then name
  std::map<std::string, int64_t> counts;  // elements per kind; always an object
  std::vector<std::string> gaps;        // sorted; left out when empty

  // The normalised name of every route, ascending, repeats kept.
  std::vector<std::string> Routes() const;

  Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

// Sorts elements by kind, then name, as every surface result keeps them.
void SortElements(std::vector<Element>& elements);

// `base` with `extra` added under `via`: an element without a name, or whose kind and name
// are already present, is dropped; the others get `via` whatever they carried, and their
// kind's count grows. Ecosystems and gaps are kept; `base` itself is not changed.
SurfaceResult MergeElements(std::string_view via, const std::vector<Element>& extra,
                            const SurfaceResult& base);

}  // namespace vexa::discovery::model
