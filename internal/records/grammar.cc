// The record grammar's patterns, built once.
#include "internal/records/grammar.h"

#include <functional>
#include <set>

namespace vexa::records {

RE2::Options Grammar::Options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  // Each pattern keeps a cache of matcher states that grows with the variety of text it has
  // seen, up to this budget (the library's default is 8 MB a pattern, some 300 MB for the
  // grammar, which a console reading project files for hours reaches). Past the budget the
  // cache starts afresh, or the match runs without it, slower but with the same result.
  o.set_max_mem(kMaxMemPerPattern);
  return o;
}

const Grammar& grammar() {
  static const Grammar g;
  return g;
}

namespace {

// Calls `fn` with group 1 of every match of `re` in `text`, left to right (the whole match when
// the pattern has no group). Word boundaries and anchors see the whole text, not only what is
// left after the previous match.
void forEachMatch(const RE2& re, std::string_view text,
                  const std::function<void(std::string_view)>& fn) {
  const re2::StringPiece whole = Piece(text);
  const int groups = re.NumberOfCapturingGroups() > 0 ? 2 : 1;
  re2::StringPiece found[2];
  std::size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(whole, pos, text.size(), RE2::UNANCHORED, found, groups)) {
    const re2::StringPiece& m = found[groups - 1];
    fn(std::string_view(m.data(), m.size()));
    std::size_t end = static_cast<std::size_t>(found[0].data() - text.data()) + found[0].size();
    pos = found[0].empty() ? end + 1 : end;
  }
}

}  // namespace

std::vector<std::string> DistinctMatches(const RE2& re, std::string_view text) {
  std::vector<std::string> found;
  std::set<std::string, std::less<>> seen;
  forEachMatch(re, text, [&](std::string_view m) {
    if (seen.insert(std::string(m)).second) found.emplace_back(m);
  });
  return found;
}

}  // namespace vexa::records
