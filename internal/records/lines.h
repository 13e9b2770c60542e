// The base grammar of the Markdown record files that people, coding agents and the console all
// edit: how a file becomes lines, which lines are headings, how a named section is cut out, how
// table rows and record field lists split, how record IDs sort, a few value tests that
// spec views use, and the header of a topic file. Nothing here writes a file and nothing fails: a line
// that fits no form is simply not that form, a file that cannot be read is "no lines".
//
// Record IDs are a prefix letter, an optional topic code of two to four capital letters and a
// number: F-12, F-PAY-3, N-PAY-4. "Trimmed" means without Unicode white space at either end;
// "lower-cased" is the Unicode simple lowercase mapping.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::records {

using Lines = std::vector<std::string>;
// Labels of a record line's field list (lower-cased) and their values (as written, trimmed).
using Fields = std::map<std::string, std::string>;

// The lines of the file at `path`: CR LF becomes LF and the text is split at each LF, so a file
// ending in LF gives a last empty line and a lone CR stays in its line. A file that cannot be
// read gives no lines (nullopt), which is not the same as an empty file (one empty line).
std::optional<Lines> readLines(const std::string& path);

// The text of a level 2 to 4 heading without the hashes and surrounding white space, if `line`
// is one.
std::optional<std::string> HeadingText(std::string_view line);

// The lines of the section `name` (given in lower case): everything after the first level 2 to
// 4 heading whose lower-cased text contains `name`, up to the next level 2 to 4 heading. Other
// levels inside are content. A found section may be empty; a missing one is nullopt.
std::optional<Lines> sectionLines(const Lines& lines, std::string_view name);

// The cells of a table row, each trimmed (empty cells kept), if `line` is one. A separator row
// such as |---|---| is a row like any other.
std::optional<std::vector<std::string>> TableCells(std::string_view line);
// The cells of a row's inner text (what lies between its first and last bar).
std::vector<std::string> splitRow(std::string_view inner);

// A record line's text after the ID: the head before the first "|" and the "label: value"
// fields after it. Pieces without a colon are dropped; a repeated label keeps its last value.
struct FieldList {
  std::string head;
  Fields fields;
};
FieldList splitFields(std::string_view text);

// One line fit for a table cell: "|" becomes "/", line breaks become blanks, and white space
// runs collapse to single blanks with none at the ends.
std::string Plain(std::string_view text);
inline std::string plain(std::string_view text) { return Plain(text); }

// The code and number of a record ID. The code is the middle piece of an ID of exactly three
// dash-separated pieces; the number is the decimal integer the last piece starts with (a sign
// allowed), 0 when it starts with none or does not fit.
struct IDParts {
  std::string code;
  int64_t number = 0;
};
IDParts idParts(std::string_view id);
// The order of record lists: by code in byte order (no code first), then by number, then by the
// whole ID in byte order. F-2 < F-10 < F-ABC-1, and F-ABC-07 < F-ABC-7.
bool idLess(std::string_view a, std::string_view b);

// Whether a table value is really given: not blank, no "[" (a template placeholder such as
// [model]) and not TBD in any case.
bool filled(std::string_view value);
// Whether "label: value" carries a measured number: a non-blank label, and a value (up to the
// first "|") with a digit, no "[" and no TBD.
bool measuredValue(std::string_view text);
// The key under which a plan phase is matched: "Phase 2: Build" and "2" give "2", "Setup work"
// gives "setup".
std::string phaseKey(std::string_view text);

// The yes/no marks a spec file may carry as a whole line such as "**Modernization**: yes".
enum class SpecMark { kModernization, kUserInterface };
// Whether the file at `path` marks `mark` as yes (or true) on any line.
bool specMarked(const std::string& path, SpecMark mark);

// The header of a topic file: the fields before its first level 2 heading.
struct TopicHeader {
  std::string Title;
  std::string Goal;
  std::string Track;  // lower case
  std::string Code;
  std::string Scope;
  std::string Status;  // lower case
  std::string Owner;
  std::string Started;
};
TopicHeader readTopicHeader(const Lines& lines);

}  // namespace vexa::records
