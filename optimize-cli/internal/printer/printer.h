// The one output printer of an optimisation command: four formats (text, wide, json and
// json-compact), field selection and the jq filter for structured output, the text views that
// commands build (tables, label and value lists, titled sections, blocks), and the split
// between results on the output stream and notes on the error stream.
//
//   printer::Printer p{.Format = printer::Format::kText, .Out = &out, .Err = &err};
//   VEXA_CHECK(p.Print(printer::Data::Of(page), printer::Table{"Runs", {"ID"}, rows}));
//   p.Note("%d runs", n);
//
// Text views are drawn with every text from a service scrubbed of terminal controls (complete
// style sequences are kept); structured output is JSON and escapes them instead.
#pragma once

#include <functional>
#include <iosfwd>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_any.h"
#include "internal/base/result.h"
#include "optimize-cli/internal/printer/data.h"
#include "optimize-cli/internal/printer/selection.h"
#include "optimize-cli/internal/printer/styles.h"

namespace vexa::optimize::printer {

enum class Format { kText, kWide, kJSON, kJSONCompact };

// Exactly "text", "wide", "json" or "json-compact".
Result<Format> Parse(std::string_view word);
std::string_view FormatWord(Format f);

using Pair = std::pair<std::string, std::string>;

struct Table {
  std::string Title;
  std::vector<std::string> Headers;
  std::vector<std::vector<std::string>> Rows;
  // Printed in place of a table without rows; empty: "no matching items" on the error stream.
  std::string Empty;
};
struct Tables {
  std::vector<Table> Blocks;
};
struct Fields {
  std::vector<Pair> Pairs;
};
struct Section {
  std::string Title;
  std::vector<Pair> Pairs;
};
struct Sections {
  std::vector<Section> Parts;
};
struct View;
struct Blocks {
  // Each part a view; an absent part (std::monostate) prints the data as JSON.
  std::vector<View> Parts;
};
// No view (std::monostate: the data as JSON), one of the records above, or a plain text.
struct View : std::variant<std::monostate, Table, Tables, Fields, Sections, Blocks, std::string> {
  using variant::variant;
};

struct Printer {
  printer::Format Format = printer::Format::kText;
  // Results, confirmations, tables and JSON.
  std::ostream* Out = &std::cout;
  // Notes and the "no matching items" line.
  std::ostream* Err = &std::cerr;
  bool Quiet = false;
  // Styles for Out, on only when colour is enabled for it.
  printer::Styles Styles;
  Selection Select;
  // Rewrites message texts (notes, confirmations, values) before they are printed.
  std::function<std::string(std::string_view)> Named;
  // Columns of Out; 0 when it is not a terminal, and then nothing is wrapped.
  int Width = 0;

  bool Wide() const { return Format == printer::Format::kWide; }
  // JSON output: a JSON format, or fields or a query given.
  bool Structured() const;

  // Prints a result: `data` in the structured formats, `view` in the text formats.
  Result<void> Print(const Data& data, const View& view = View{});
  // Confirms a change: the data in the structured formats, the one-line message otherwise.
  Result<void> Written(const Data& data, std::string_view message);
  // An informational line on Err (never under Quiet).
  template <typename... A>
  void Note(std::string_view format, const A&... args) {
    NoteText(Sprintf(format, args...));
  }
  void NoteText(std::string_view text);

 private:
  Result<void> text(const View& view, const Data& data);
  Result<void> table(const Table& t);
  std::string columns(const std::vector<std::string>& cells, const std::vector<int>& widths) const;
  void valueLines(std::string_view indent, std::string_view label, int label_width,
                  std::string_view value);
  Result<void> encode(const json::Any& value, int indent);
  Result<void> encodeData(const Data& data, int indent);
  Result<void> flushed();
  std::string named(std::string_view text) const;
};

// The text view of a free JSON value: a label and value list for an object, a table for an
// array of objects, plain lines otherwise; "(no content)" for null.
View Auto(const json::Any& value);
// The cell text of one value: "—" for null or an empty text, yes or no, whole numbers without
// a fraction, other numbers in full without an exponent, containers as compact JSON.
std::string scalar(const json::Any& value);

}  // namespace vexa::optimize::printer
