// Small helpers over the byte patterns: every match of a pattern with its groups, and the
// conversions between text views and the pattern library's pieces.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::companion::specify::design {

inline re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
inline std::string str(const re2::StringPiece& p) { return std::string(p.data(), p.size()); }
// Whether the group took part in the match.
inline bool matched(const re2::StringPiece& p) { return p.data() != nullptr; }

// Calls `fn` with every match of `re` in `text`, left to right without overlaps: the match's
// offset and its groups (group 0 the whole match).
template <typename Fn>
void eachMatch(const RE2& re, std::string_view text, Fn fn) {
  const int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> m(static_cast<size_t>(groups) + 1);
  size_t pos = 0;
  const re2::StringPiece all(text.data(), text.size());
  while (pos <= text.size() && re.Match(all, pos, text.size(), RE2::UNANCHORED, m.data(), groups + 1)) {
    const size_t at = static_cast<size_t>(m[0].data() - text.data());
    fn(at, m);
    const size_t end = at + m[0].size();
    pos = m[0].empty() ? end + 1 : end;
  }
}

// The groups of the first match of `re` in `text`, or an empty list when there is none.
inline std::vector<re2::StringPiece> firstMatch(const RE2& re, std::string_view text) {
  const int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> m(static_cast<size_t>(groups) + 1);
  if (!re.Match(piece(text), 0, text.size(), RE2::UNANCHORED, m.data(), groups + 1)) return {};
  return m;
}

}  // namespace vexa::companion::specify::design
