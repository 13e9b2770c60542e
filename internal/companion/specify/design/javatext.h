// Just enough of Java's lexical rules to take declarations apart without a compiler: string
// literals, text blocks, character literals, comments, brackets, annotations and top-level
// commas. Positions are byte offsets; the routines never fail, and an unclosed literal,
// comment or bracket runs to the end of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::companion::specify::design {

// One declared field, record component or parameter. `desc` is set only when the declaration
// carries a description annotation.
struct Field {
  std::string name;
  std::string type;
  std::string desc;
  bool operator==(const Field&) const = default;
};

// The text without its comments; literals are kept as written.
std::string stripComments(std::string_view text);
// The position just after the string literal or text block that opens at `pos` (a double
// quote); an unclosed one gives a position at or past the text's end.
std::ptrdiff_t skipString(std::string_view text, std::ptrdiff_t pos);
// The position just after the character literal that opens at `pos`: it ends at the next
// apostrophe (a backslash escaping the byte after it) or, when `line_ends` says so, at a line
// end; one past the text's end when the text ends first.
std::ptrdiff_t skipChar(std::string_view text, std::ptrdiff_t pos, bool line_ends = true);
// The position just after the `close` that matches the `open` at `pos`, literals skipped; -1
// when it never closes.
std::ptrdiff_t balanced(std::string_view text, std::ptrdiff_t pos, char open, char close);
// The top-level comma-separated pieces, untrimmed; an empty piece between two commas stays,
// a blank last piece does not.
std::vector<std::string> splitTop(std::string_view text);
// The contents of the text's string literals, joined, with \" and \\ undone.
std::string literals(std::string_view text);
// The position just after the annotation whose "@" stands at `pos`.
std::ptrdiff_t annotationEnd(std::string_view text, std::ptrdiff_t pos);
// The fields of a parameter or record component list (the text between its brackets).
std::vector<Field> parseParams(std::string_view text);

// Byte-oriented text helpers the readers share.
// The part after the last "." (the whole text when it has none): a qualified name's simple name.
std::string afterLastDot(std::string_view s);
// The class a Java file declares by its name: the base name without ".java".
std::string classOfFile(std::string_view path);
std::string_view trimSpace(std::string_view s);
std::string crlfToLF(std::string_view s);
// The text split at runs of white space (any Unicode space), joined with single blanks.
std::string joinWords(std::string_view s);

}  // namespace vexa::companion::specify::design
