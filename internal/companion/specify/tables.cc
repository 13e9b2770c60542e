// Shared text functions of the views.
#include "internal/companion/specify/tables.h"

#include <charconv>

#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace vexa::companion::specify {

std::string cleanHeading(std::string_view heading) {
  const size_t cut = heading.find("*(");
  if (cut != std::string_view::npos) heading = heading.substr(0, cut);
  return std::string(text::TrimSpace(heading));
}

std::vector<std::string> splitList(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  for (const std::string& part : text::Split(text, sep)) {
    std::string_view t = text::TrimSpace(part);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::string joinText(const records::Lines& lines) {
  std::string out;
  for (const std::string& line : lines) {
    std::string_view t = text::TrimSpace(line);
    if (t.empty() || t.substr(0, 4) == "<!--") continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

TableRowsResult tableRows(const records::Lines& lines) {
  TableRowsResult out;
  bool first = true;
  for (const std::string& line : lines) {
    auto cells = records::TableCells(line);
    if (!cells) continue;
    if (first) {
      out.heading = std::move(*cells);
      first = false;
      continue;
    }
    std::string joined;
    for (const auto& c : *cells) joined += c;
    if (joined.find_first_not_of("-: ") == std::string::npos) continue;
    out.rows.push_back(std::move(*cells));
  }
  return out;
}

std::string withoutRefs(std::string_view text, const std::vector<std::string>& ids) {
  std::string s(text);
  for (const std::string& id : ids) {
    if (id.empty()) continue;
    for (size_t at = s.find(id); at != std::string::npos; at = s.find(id, at)) s.erase(at, id.size());
  }
  // Collapse white space runs to one blank and trim the ends.
  std::string out;
  bool space = false;
  std::string_view rest = s;
  while (!rest.empty()) {
    text::DecodedRune r = text::DecodeRune(rest);
    std::string_view piece = rest.substr(0, r.size);
    rest.remove_prefix(r.size);
    if (text::IsSpaceRune(r.rune)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += piece;
  }
  return out;
}

std::vector<UnknownView> unknowns(const records::Lines& lines) {
  std::vector<UnknownView> out;
  auto section = records::sectionLines(lines, "unknowns");
  if (!section) return out;
  for (const std::string& line : *section) {
    std::string_view t = text::TrimSpace(line);
    if (t.substr(0, 2) != "- ") continue;
    records::FieldList f = records::splitFields(t.substr(2));
    UnknownView u;
    u.text = f.head;
    auto ask = f.fields.find("ask");
    if (ask != f.fields.end()) u.next = ask->second;
    if (u.next.empty()) {
      auto rung = f.fields.find("next rung");
      if (rung != f.fields.end()) u.next = rung->second;
    }
    out.push_back(std::move(u));
  }
  return out;
}

int64_t leadingNumber(std::string_view text, int64_t fallback) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) i++;
  text.remove_prefix(i);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end == text.data()) return fallback;
  return v;
}

}  // namespace vexa::companion::specify
