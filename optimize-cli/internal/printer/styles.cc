// Styles, visible width, filling, cutting, wrapping and the scrub of terminal text.
#include "optimize-cli/internal/printer/styles.h"

#include <cstdlib>
#include <ostream>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "optimize-cli/term/term.h"

namespace vexa::optimize::printer {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Palette indices of the colours, as text.
constexpr std::string_view kSucceeded = "2";
constexpr std::string_view kFailed = "1";
constexpr std::string_view kActive = "3";
constexpr std::string_view kMuted = "8";
constexpr std::string_view kReference = "12";

// The foreground parameter of a palette index below 16: the same at every colour depth.
std::string Foreground(std::string_view index) {
  const int i = std::atoi(std::string(index).c_str());
  return std::to_string(i < 8 ? 30 + i : 82 + i);
}

Style Make(std::string_view index, bool bold) {
  return Style{(bold ? "1;" : "") + Foreground(index)};
}

// Columns a code point takes on a terminal: marks none, East Asian wide and full-width forms
// two. Used only to fill the lines of a styled block to the same edge.
int CellWidth(char32_t r) {
  if (r == 0 || text::IsMark(r)) return 0;
  const bool wide =
      (r >= 0x1100 && r <= 0x115F) || (r >= 0x2E80 && r <= 0x303E) ||
      (r >= 0x3041 && r <= 0x33FF) || (r >= 0x3400 && r <= 0x4DBF) ||
      (r >= 0x4E00 && r <= 0x9FFF) || (r >= 0xA000 && r <= 0xA4CF) ||
      (r >= 0xAC00 && r <= 0xD7A3) || (r >= 0xF900 && r <= 0xFAFF) ||
      (r >= 0xFE30 && r <= 0xFE4F) || (r >= 0xFF00 && r <= 0xFF60) ||
      (r >= 0xFFE0 && r <= 0xFFE6) || (r >= 0x1F300 && r <= 0x1F64F) ||
      (r >= 0x1F900 && r <= 0x1F9FF) || (r >= 0x20000 && r <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The sum of `cells` over the code points of `s` outside style sequences.
template <typename F>
int Measure(std::string_view s, F cells) {
  int n = 0;
  for (size_t i = 0; i < s.size();) {
    if (size_t a = ansiAt(s, i)) {
      i += a;
      continue;
    }
    auto d = text::DecodeRune(s.substr(i));
    n += cells(d.rune);
    i += d.size;
  }
  return n;
}

int DisplayWidth(std::string_view s) { return Measure(s, CellWidth); }

}  // namespace

size_t ansiAt(std::string_view s, size_t pos) {
  if (pos + 1 >= s.size() || s[pos] != '\x1b' || s[pos + 1] != '[') return 0;
  size_t i = pos + 2;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
  if (i < s.size() && s[i] == 'm') return i + 1 - pos;
  return 0;
}

std::string Styles::render(const Style& style, std::string_view text) const {
  if (!on || text.empty()) return std::string(text);
  // Tabs become four spaces and a carriage return before a line feed goes.
  std::string t;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\t') {
      t += "    ";
    } else if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') {
      t += text[i];
    }
  }
  std::vector<std::string> lines = text::Split(t, "\n");
  int widest = 0;
  if (lines.size() > 1) {
    for (const auto& l : lines) widest = std::max(widest, DisplayWidth(l));
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (!plain && !style.params.empty()) {
      out += "\x1b[";
      out += style.params;
      out += 'm';
      out += lines[i];
      out += kReset;
    } else {
      out += lines[i];
    }
    if (lines.size() > 1) out.append(static_cast<size_t>(widest - DisplayWidth(lines[i])), ' ');
  }
  return out;
}

std::string Styles::Phase(std::string_view phase, std::string_view text) const {
  if (phase == "READY" || phase == "COMPLETED") return render(good, text);
  if (phase == "FAILED") return render(bad, text);
  if (phase == "CANCELLED" || phase == "TERMINATED") return render(stopped, text);
  return render(working, text);
}

Styles NewStyles(const std::ostream& w, bool no_color) {
  if (!term::ColorEnabled(w, no_color)) return Styles{};
  Styles s;
  // Forced colour on a pipe or a file is written at 256 colours; a terminal without a TERM
  // has none.
  if (term::IsTerminal(w)) {
    const char* t = std::getenv("TERM");
    s.plain = t == nullptr || *t == '\0';
  }
  s.dim = Make(kMuted, false);
  s.ref = Make(kReference, false);
  s.subject = Make(kReference, true);
  s.significant = Make(kReference, true);
  s.good = Make(kSucceeded, false);
  s.bad = Make(kFailed, false);
  s.working = Make(kActive, false);
  s.stopped = Make(kMuted, false);
  s.on = true;
  return s;
}

int width(std::string_view text) {
  return Measure(text, [](char32_t) { return 1; });
}

int VisibleWidth(std::string_view text) { return width(text); }

std::string pad(std::string_view text, int w) {
  const int v = width(text);
  std::string out(text);
  if (w - v > 0) out.append(static_cast<size_t>(w - v), ' ');
  return out;
}

std::string Truncate(std::string_view text, int limit) {
  if (limit <= 0 || width(text) <= limit) return std::string(text);
  std::string out;
  bool copied = false;
  int count = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t a = ansiAt(text, i)) {
      out += text.substr(i, a);
      copied = true;
      i += a;
      continue;
    }
    if (count + 1 == limit) {
      out += kEllipsis;
      break;
    }
    auto d = text::DecodeRune(text.substr(i));
    text::AppendRune(out, d.rune);
    i += d.size;
    ++count;
  }
  if (copied) out += kReset;
  return out;
}

std::vector<token> tokens(std::string_view line) {
  size_t unpaired = std::string_view::npos;
  size_t ticks = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '`') {
      ++ticks;
      unpaired = i;
    }
  }
  if (ticks % 2 == 0) unpaired = std::string_view::npos;
  std::vector<token> out;
  std::string gap, word;
  bool code = false;
  for (size_t i = 0; i < line.size();) {
    const size_t n = text::DecodeRune(line.substr(i)).size;
    const std::string_view r = line.substr(i, n);
    if (r == "`" && i != unpaired) {
      word += r;
      code = !code;
    } else if (r == " " && !code) {
      if (!word.empty()) {
        out.push_back({std::move(gap), std::move(word)});
        gap.clear();
        word.clear();
      }
      gap += ' ';
    } else {
      word += r;
    }
    i += n;
  }
  if (!word.empty()) out.push_back({std::move(gap), std::move(word)});
  return out;
}

std::vector<std::string> wrapLine(std::string_view line, int w) {
  if (width(line) <= w) return {std::string(line)};
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  const std::string indent(line.substr(0, n));
  std::vector<std::string> out;
  std::string current;
  for (const token& t : tokens(line.substr(n))) {
    if (current.empty()) {
      current = indent + t.word;
    } else if (static_cast<int>(t.gap.size()) + width(current) + width(t.word) > w) {
      out.push_back(std::move(current));
      current = indent + t.word;
    } else {
      current += t.gap;
      current += t.word;
    }
  }
  out.push_back(std::move(current));
  return out;
}

std::vector<std::string>& closeStyles(std::vector<std::string>& lines) {
  std::string open;
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string& line = lines[k];
    std::vector<std::string_view> noted;
    for (size_t i = 0; i < line.size();) {
      if (size_t a = ansiAt(line, i)) {
        noted.push_back(std::string_view(line).substr(i, a));
        i += a;
      } else {
        ++i;
      }
    }
    std::vector<std::string> seqs(noted.begin(), noted.end());
    if (!open.empty()) {
      size_t n = 0;
      while (n < line.size() && line[n] == ' ') ++n;
      line = line.substr(0, n) + open + line.substr(n);
    }
    for (const auto& s : seqs) {
      if (s == "\x1b[0m" || s == "\x1b[m") {
        open.clear();
      } else {
        open += s;
      }
    }
    if (!open.empty() && k + 1 < lines.size()) line += kReset;
  }
  return lines;
}

std::vector<std::string> wrap(std::string_view text, int w) {
  if (w <= 0) return {std::string(text)};
  std::vector<std::string> out;
  for (const std::string& line : text::Split(text, "\n")) {
    std::vector<std::string> pieces = wrapLine(line, w);
    closeStyles(pieces);
    for (auto& p : pieces) out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> Wrap(std::string_view text, int w) { return wrap(text, w); }

std::string Scrub(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (size_t a = ansiAt(text, i)) {
      out += text.substr(i, a);
      i += a;
      continue;
    }
    auto d = text::DecodeRune(text.substr(i));
    const char32_t r = d.rune;
    const bool invalid = r == text::kRuneError && d.size == 1;
    const bool control =
        (r < 0x20 && r != '\n' && r != '\t') || r == 0x7F || (r >= 0x80 && r <= 0x9F);
    if (invalid || control) {
      out += kReplacement;
    } else {
      out += text.substr(i, d.size);
    }
    i += d.size;
  }
  return out;
}

}  // namespace vexa::optimize::printer
