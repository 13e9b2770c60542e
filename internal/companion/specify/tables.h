// Small text functions the discovery and spec views share: cleaning a heading, splitting a list
// field, joining a section to one line, the rows of a Markdown table, removing cited IDs from a
// cell, and the "unknowns" list of a landscape or system file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/records/lines.h"

namespace vexa::companion::specify {

// The text before the first "*(" (a note such as "*(required, or none)*"), trimmed.
std::string cleanHeading(std::string_view heading);

// `text` split at every `sep`, each part trimmed, empty parts dropped.
std::vector<std::string> splitList(std::string_view text, std::string_view sep);

// The lines trimmed, empty ones and those beginning "<!--" dropped, joined with one blank.
std::string joinText(const records::Lines& lines);

struct TableRowsResult {
  std::vector<std::string> heading;
  std::vector<std::vector<std::string>> rows;
};
// The table rows among `lines`: the first is the heading; later rows made only of "-", ":" and
// blanks (the alignment row, or a row of empty cells) are dropped.
TableRowsResult tableRows(const records::Lines& lines);

// `text` with every occurrence of each ID removed, white space runs collapsed, ends trimmed.
std::string withoutRefs(std::string_view text, const std::vector<std::string>& ids);

struct UnknownView {
  std::string text;
  std::string next;  // who or what to ask, else the next rung
};
// The entries of the "unknowns" section of a file's lines.
std::vector<UnknownView> unknowns(const records::Lines& lines);

// The whole number a field starts with (blanks and a sign allowed before it, anything after
// it ignored), or `fallback` when it starts with none or it does not fit.
int64_t leadingNumber(std::string_view text, int64_t fallback);

}  // namespace vexa::companion::specify
