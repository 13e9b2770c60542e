// The size probe: a project's source measured in lines of code, comment and blank for every
// counted language, kept apart for production code, tests, generated code and code in
// dependency folders, and the slices the project names in discovery/slice.json.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/model/rule.h"

namespace vexa::discovery::size {

struct LineCount {
  int64_t files = 0;
  int64_t code = 0;
  int64_t comment = 0;
  int64_t blank = 0;

  void add(const LineCount& other);
  bool operator==(const LineCount&) const = default;
};

using LanguageCounts = std::map<std::string, LineCount>;

struct SliceSize {
  std::string name;
  LineCount total;
  LanguageCounts languages;           // always written
  std::vector<std::string> missing;   // sorted; left out when empty
};

class SizeResult : public model::ProbeResult {
 public:
  LanguageCounts languages;  // production code; always written
  LanguageCounts tests;      // the other maps are left out when empty
  LanguageCounts generated;
  LanguageCounts vendored;
  std::vector<SliceSize> slices;
  std::string slice_note;

  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

// Measures the tree under `root`. Fails when the walk meets an entry it cannot read, or when
// discovery/slice.json exists but cannot be read or decoded.
Result<SizeResult> Size(const std::string& root);

// The built-in "size" probe: Size of the environment's source root.
Result<std::shared_ptr<const model::ProbeResult>> SizeProbe(const model::Environment& env);

// One part of a slice: a file below the source root, whole, by a line range or by symbols.
struct SlicePart {
  std::string path;
  std::vector<std::string> symbols;
  int64_t start = 0;
  int64_t end = 0;
};

// Measures one slice. A part whose path leads out of the root (absolute, with a ".." element,
// or through a link) is not read and is listed as missing, like an unreadable one.
SliceSize sizeSlice(const std::string& root, const std::string& name, const std::vector<SlicePart>& parts);

// Where a function, method or class named by `symbol` (only the text after its last ".") is
// declared in `lines`, 1-based first and last line; `ext` is the file's lower-cased extension.
struct SymbolSpan {
  int64_t first = 0;
  int64_t last = 0;
  bool found = false;
};
SymbolSpan findSymbol(const std::vector<std::string>& lines, std::string_view ext, std::string_view symbol);

}  // namespace vexa::discovery::size
