// Terminal styles of the optimisation commands and the text operations that keep styled text
// lined up: visible width, filling, cutting and wrapping. Every width here is a visible width:
// the code points left once the style sequences (ESC [ digits and semicolons m) are removed, so
// a styled word lines up with a plain one. A code point counts 1 whatever its display width;
// an invalid byte counts 1.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::optimize::printer {

// One style: the parameters of its opening sequence ("1;94"), empty for none.
struct Style {
  std::string params;
};

// Eight styles and an on switch. The zero value is off and leaves every text unchanged; a set
// that is on but whose colour depth is none (`plain`) still turns tabs into spaces and fills
// the lines of a multi-line text, and writes no sequence.
struct Styles {
  Style dim;
  Style ref;
  Style subject;
  Style significant;
  Style good;
  Style bad;
  Style working;
  Style stopped;
  bool on = false;
  bool plain = false;

  std::string Muted(std::string_view text) const { return render(dim, text); }
  std::string Reference(std::string_view text) const { return render(ref, text); }
  std::string Subject(std::string_view text) const { return render(subject, text); }
  std::string Success(std::string_view text) const { return render(good, text); }
  std::string Failure(std::string_view text) const { return render(bad, text); }
  // The text in the style of a phase word: READY and COMPLETED good, FAILED bad, CANCELLED and
  // TERMINATED stopped, any other word (compared exactly) working.
  std::string Phase(std::string_view phase, std::string_view text) const;
  std::string render(const Style& style, std::string_view text) const;
};

// The styles for writing to `w`: off unless colour is enabled for it. A writer that is not a
// terminal (colour forced) gets 256 colours; a terminal with an empty TERM gets none.
Styles NewStyles(const std::ostream& w, bool no_color);

// The length of the style sequence that starts at `pos`, or 0.
size_t ansiAt(std::string_view s, size_t pos);

int width(std::string_view text);
int VisibleWidth(std::string_view text);
// The text filled with spaces on the right up to `width` visible columns.
std::string pad(std::string_view text, int width);
// The text cut to `limit` visible code points, the last being "…"; style sequences before the
// cut are kept and one reset is appended when any was.
std::string Truncate(std::string_view text, int limit);

struct token {
  std::string gap;
  std::string word;
  friend bool operator==(const token&, const token&) = default;
};

// The text broken into lines of at most `width` visible columns (words are never split; a
// backtick span is one word); 0 or less keeps the text whole.
std::vector<std::string> wrap(std::string_view text, int width);
std::vector<std::string> Wrap(std::string_view text, int width);
std::vector<std::string> wrapLine(std::string_view line, int width);
std::vector<token> tokens(std::string_view line);
// Carries the style sequences still open at the end of one piece over to the next.
std::vector<std::string>& closeStyles(std::vector<std::string>& lines);

// Text from a service made safe for a terminal: complete style sequences stay, and every other
// ESC, C0 control but line feed and tab, DEL, C1 control and invalid byte becomes U+FFFD, so no
// answer can move the cursor, retitle the window or overwrite a line.
std::string Scrub(std::string_view text);

}  // namespace vexa::optimize::printer
