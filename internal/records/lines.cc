// Lines, sections, tables, field lists, IDs, value tests and the topic header.
#include "internal/records/lines.h"

#include <charconv>

#include "internal/fsutil/fsutil.h"
#include "internal/records/grammar.h"

namespace vexa::records {
namespace {

// The ASCII-digit run at the start of `s` after an optional sign, as a 64-bit number; nullopt
// when there is no digit or the number does not fit.
std::optional<int64_t> leadingNumber(std::string_view s) {
  std::size_t start = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    start = 1;
  }
  std::size_t end = start;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  if (end == start) return std::nullopt;
  // Parse with the sign in place so that the most negative number still fits.
  std::string digits = negative ? "-" : "";
  digits.append(s.substr(start, end - start));
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<Lines> readLines(const std::string& path) {
  auto content = fsutil::ReadFile(path);
  if (!content.ok()) return std::nullopt;
  const std::string& data = *content;
  Lines lines;
  std::string line;
  for (std::size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      continue;
    }
    line += c;
  }
  lines.push_back(std::move(line));
  return lines;
}

std::optional<std::string> HeadingText(std::string_view line) {
  re2::StringPiece text;
  if (!RE2::PartialMatch(Piece(line), grammar().heading, &text)) return std::nullopt;
  // The pattern drops ASCII blanks; a heading ending in, say, a no-break space loses it too.
  return Trim(std::string_view(text.data(), text.size()));
}

std::optional<Lines> sectionLines(const Lines& lines, std::string_view name) {
  Lines out;
  bool inside = false;
  for (const std::string& line : lines) {
    if (auto heading = HeadingText(line)) {
      if (inside) break;
      inside = text::ToLowerUnicode(*heading).find(name) != std::string::npos;
      continue;
    }
    if (inside) out.push_back(line);
  }
  if (!inside) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> TableCells(std::string_view line) {
  re2::StringPiece inner;
  if (!RE2::PartialMatch(Piece(line), grammar().tableRow, &inner)) return std::nullopt;
  return splitRow(std::string_view(inner.data(), inner.size()));
}

std::vector<std::string> splitRow(std::string_view inner) {
  std::vector<std::string> cells;
  for (const std::string& cell : text::Split(inner, "|")) cells.push_back(Trim(cell));
  return cells;
}

FieldList splitFields(std::string_view text) {
  FieldList out;
  std::vector<std::string> pieces = text::Split(text, "|");
  out.head = Trim(pieces[0]);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    out.fields[TrimLower(piece.substr(0, colon))] = Trim(piece.substr(colon + 1));
  }
  return out;
}

std::string Plain(std::string_view input) {
  std::string out;
  bool pendingBlank = false;
  std::size_t i = 0;
  while (i < input.size()) {
    text::DecodedRune r = text::DecodeRune(input.substr(i));
    std::string_view bytes = input.substr(i, r.size);
    i += r.size;
    // A lone invalid byte decodes as U+FFFD and is kept as it was.
    bool valid = !(r.rune == text::kRuneError && r.size == 1);
    if (valid && (text::IsSpaceRune(r.rune) || r.rune == '\r' || r.rune == '\n')) {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    if (valid && r.rune == '|') {
      out += '/';
    } else {
      out += bytes;
    }
  }
  return out;
}

IDParts idParts(std::string_view id) {
  std::vector<std::string> pieces = text::Split(id, "-");
  IDParts parts;
  if (pieces.size() == 3) parts.code = pieces[1];
  parts.number = leadingNumber(pieces.back()).value_or(0);
  return parts;
}

bool idLess(std::string_view a, std::string_view b) {
  IDParts pa = idParts(a), pb = idParts(b);
  if (pa.code != pb.code) return pa.code < pb.code;
  if (pa.number != pb.number) return pa.number < pb.number;
  return a < b;
}

bool filled(std::string_view value) {
  std::string v = Trim(value);
  return !v.empty() && v.find('[') == std::string::npos && text::ToLowerUnicode(v) != "tbd";
}

bool measuredValue(std::string_view input) {
  std::size_t colon = input.find(':');
  if (colon == std::string_view::npos || text::TrimSpace(input.substr(0, colon)).empty()) {
    return false;
  }
  std::string_view value = input.substr(colon + 1);
  value = value.substr(0, value.find('|'));
  if (value.find('[') != std::string_view::npos) return false;
  if (text::ToLowerUnicode(value).find("tbd") != std::string::npos) return false;
  return value.find_first_of("0123456789") != std::string_view::npos;
}

std::string phaseKey(std::string_view input) {
  std::string key = TrimLower(input);
  if (key.rfind("phase", 0) == 0) key = Trim(std::string_view(key).substr(5));
  return key.substr(0, key.find_first_of(": "));
}

bool specMarked(const std::string& path, SpecMark mark) {
  auto lines = readLines(path);
  if (!lines) return false;
  const RE2& re = mark == SpecMark::kModernization ? grammar().modernization
                                                    : grammar().userInterface;
  for (const std::string& line : *lines) {
    std::string word;
    if (!RE2::PartialMatch(Piece(line), re, &word)) continue;
    word = text::ToLowerUnicode(word);
    if (word == "yes" || word == "true") return true;
  }
  return false;
}

TopicHeader readTopicHeader(const Lines& lines) {
  TopicHeader h;
  const Grammar& g = grammar();
  struct Field {
    const RE2* re;
    std::string* value;
    bool lower;
  };
  const Field fields[] = {
      {&g.goalField, &h.Goal, false},     {&g.trackField, &h.Track, true},
      {&g.codeField, &h.Code, false},     {&g.scopeField, &h.Scope, false},
      {&g.statusField, &h.Status, true},  {&g.ownerField, &h.Owner, false},
      {&g.startedField, &h.Started, false},
  };
  for (const std::string& line : lines) {
    std::string_view trimmed = text::TrimSpace(line);
    if (trimmed.rfind("## ", 0) == 0) break;
    if (trimmed.rfind("# Topic:", 0) == 0 && h.Title.empty()) {
      h.Title = Trim(trimmed.substr(8));
    }
    for (const Field& f : fields) {
      std::string value;
      if (!f.value->empty() || !RE2::PartialMatch(Piece(line), *f.re, &value)) continue;
      *f.value = f.lower ? TrimLower(value) : Trim(value);
    }
  }
  return h;
}

}  // namespace vexa::records
