// Pattern helpers for the surface library's own files only (it brings in RE2). Every pattern
// is compiled once, at first use, in Latin-1 mode: each byte is one character, so a file
// holding broken UTF-8 still matches as the text it is.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::discovery::surface {

// Latin-1, no logging of bad patterns (the start-up test compiles every one).
RE2::Options PatternOptions();

// One match: the whole match and its groups as views into the searched text (an unmatched
// group is empty with a null data pointer).
struct Found {
  std::string_view whole;
  std::string_view group[4];
  size_t start = 0;  // offset of the whole match in the text
};

// Calls `fn` for every non-overlapping match of `re` in `text`, left to right; an empty match
// moves the search on by one byte. `fn` returns false to stop.
void EachMatch(const RE2& re, std::string_view text, const std::function<bool(const Found&)>& fn);

// The first match of `re` in `text`, if any.
bool FirstMatch(const RE2& re, std::string_view text, Found* out);

// One plus the number of line feeds in `text` before `offset`.
int64_t LineAt(std::string_view text, size_t offset);

// The extension of the last path element ("/" and "\\" separate elements): the text from its
// last "." on, lower-cased; empty without one.
std::string ExtOf(std::string_view path);

// The last path element after trailing "/" are removed.
std::string BaseOf(std::string_view path);

// The fixed patterns of each adapter, for the start-up check that all of them compile.
std::vector<const RE2*> SurfacePatterns();
std::vector<const RE2*> JavaPatterns();
std::vector<const RE2*> DotnetPatterns();
std::vector<const RE2*> SQLPatterns();

}  // namespace vexa::discovery::surface
