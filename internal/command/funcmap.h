// The functions offered to user templates of log lines: terminal colours and attributes, and
// `abbr`, which shortens a dotted logger name to fit a column.
#pragma once

#include <string>
#include <string_view>

namespace vexa::tmpl {
class FuncMap;
}

namespace vexa::command {

// black..white (30-37), bgBlack..bgWhite (40-47), bold (1), italic (3), underline (4), abbr.
const tmpl::FuncMap& FuncMap();

// A dotted name shortened to `length`, keeping the last part longest:
// abbreviateLogger(20, "com.example.shop.ShoppingCartService") == "c.e.s.ShoppingCartSe".
std::string abbreviateLogger(long long length, std::string_view name);

// The text in the given terminal attribute when colour output is on; otherwise the text with
// any colour codes in it removed.
std::string Styled(int attribute, std::string_view text, bool colour);

// Colour output is on unless NO_COLOR is set, TERM is "dumb" or standard output is not a
// terminal. Decided once per process.
bool ColourOutput();
// Switches colour output off for the rest of the process (a command's --color=false).
void DisableColourOutput();

}  // namespace vexa::command
