// The printer: formats, structured output and the drawing of the text views.
#include "optimize-cli/internal/printer/printer.h"

#include <algorithm>
#include <ostream>

#include "internal/base/json_writer.h"

namespace vexa::optimize::printer {

namespace {

std::string TrimRightSpaces(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void Line(std::ostream& out, std::string_view text) {
  out << text << '\n';
}

}  // namespace

Result<Format> Parse(std::string_view word) {
  if (word == "text") return Format::kText;
  if (word == "wide") return Format::kWide;
  if (word == "json") return Format::kJSON;
  if (word == "json-compact") return Format::kJSONCompact;
  return Errorf("unknown output format %q; expected text, wide, json or json-compact", word);
}

std::string_view FormatWord(Format f) {
  switch (f) {
    case Format::kText: return "text";
    case Format::kWide: return "wide";
    case Format::kJSON: return "json";
    case Format::kJSONCompact: return "json-compact";
  }
  return "text";
}

bool Printer::Structured() const {
  return Format == printer::Format::kJSON || Format == printer::Format::kJSONCompact ||
         !Select.Fields.empty() || !Select.JQ.empty();
}

std::string Printer::named(std::string_view text) const {
  return Named ? Named(text) : std::string(text);
}

Result<void> Printer::flushed() {
  Out->flush();
  if (Out->fail()) {
    return Error("writing the output failed");
  }
  return {};
}

Result<void> Printer::Print(const Data& data, const View& view) {
  if (!Structured()) {
    auto r = text(view, data);
    // A cut file must not pass for a printed result.
    auto w = flushed();
    if (!r.ok()) return r;
    return w;
  }
  VEXA_TRY(Selection::Applied applied, Select.Apply(data));
  const int indent = Format == printer::Format::kJSONCompact ? 0 : 2;
  if (!applied.queried) {
    VEXA_CHECK(encode(applied.results.front(), indent));
    return flushed();
  }
  for (const json::Any& r : applied.results) {
    if (r.is_string()) {
      Line(*Out, r.text);
      VEXA_CHECK(flushed());
      continue;
    }
    VEXA_CHECK(encode(r, indent));
  }
  return flushed();
}

Result<void> Printer::Written(const Data& data, std::string_view message) {
  if (Structured()) return Print(data);
  if (Quiet) return {};
  Line(*Out, Scrub(named(message)));
  return flushed();
}

void Printer::NoteText(std::string_view text) {
  if (Quiet) return;
  // Notes follow what was printed before them, also when both streams reach one terminal.
  Out->flush();
  Line(*Err, Scrub(named(text)));
  Err->flush();
}

Result<void> Printer::encode(const json::Any& value, int indent) {
  VEXA_TRY(std::string text, json::EncodeAny(value, {.indent = indent}));
  Line(*Out, text);
  return flushed();
}

Result<void> Printer::encodeData(const Data& data, int indent) {
  json::Writer w({.indent = indent});
  data.Write(w);
  VEXA_TRY(std::string text, w.Finish());
  Line(*Out, text);
  return flushed();
}

Result<void> Printer::text(const View& view, const Data& data) {
  if (std::holds_alternative<std::monostate>(view)) return encodeData(data, 2);
  if (auto* t = std::get_if<Table>(&view)) return table(*t);
  if (auto* ts = std::get_if<Tables>(&view)) {
    for (size_t i = 0; i < ts->Blocks.size(); ++i) {
      if (i > 0 && !Quiet) Line(*Out, "");
      VEXA_CHECK(table(ts->Blocks[i]));
    }
    return {};
  }
  if (auto* f = std::get_if<Fields>(&view)) {
    int lw = 0;
    for (const auto& [label, value] : f->Pairs) lw = std::max(lw, width(Scrub(label)));
    for (const auto& [label, value] : f->Pairs) {
      if (label.empty() && value.empty()) {
        Line(*Out, "");
        continue;
      }
      valueLines("", label, lw, value);
    }
    return {};
  }
  if (auto* s = std::get_if<Sections>(&view)) {
    int lw = 0;
    for (const auto& sec : s->Parts) {
      for (const auto& [label, value] : sec.Pairs) lw = std::max(lw, width(Scrub(label)));
    }
    bool first = true;
    for (const auto& sec : s->Parts) {
      if (sec.Pairs.empty()) continue;
      if (!first) Line(*Out, "");
      first = false;
      Line(*Out, Styles.Subject(Scrub(sec.Title)));
      for (const auto& [label, value] : sec.Pairs) valueLines("  ", label, lw, value);
    }
    return {};
  }
  if (auto* b = std::get_if<Blocks>(&view)) {
    for (size_t i = 0; i < b->Parts.size(); ++i) {
      if (i > 0 && !Quiet) Line(*Out, "");
      VEXA_CHECK(text(b->Parts[i], data));
    }
    return {};
  }
  Line(*Out, Scrub(std::get<std::string>(view)));
  return flushed();
}

Result<void> Printer::table(const Table& t) {
  std::string indent;
  if (!Quiet && !t.Title.empty()) {
    Line(*Out, Scrub(t.Title) + ":");
    indent = "  ";
  }
  if (t.Rows.empty()) {
    if (Quiet) return {};
    if (!t.Empty.empty()) {
      Line(*Out, indent + Scrub(t.Empty));
    } else {
      Out->flush();
      Line(*Err, "no matching items");
    }
    return {};
  }
  std::vector<std::string> headers;
  for (const auto& h : t.Headers) headers.push_back(Scrub(h));
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : t.Rows) {
    std::vector<std::string> cells;
    for (const auto& c : row) cells.push_back(Scrub(c));
    rows.push_back(std::move(cells));
  }
  std::vector<int> widths;
  for (const auto& h : headers) widths.push_back(width(h));
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], width(row[i]));
    }
  }
  if (!Quiet) Line(*Out, TrimRightSpaces(indent + columns(headers, widths)));
  int last = width(indent);
  for (size_t i = 0; i + 1 < widths.size(); ++i) last += widths[i] + 2;
  for (const auto& row : rows) {
    const bool plain =
        Quiet || Width < 1 || row.size() != headers.size() || headers.empty() || Width - last < 24;
    if (plain) {
      Line(*Out, TrimRightSpaces(indent + columns(row, widths)));
      continue;
    }
    std::vector<std::string> pieces = wrap(row.back(), Width - last);
    std::vector<std::string> first(row.begin(), row.end() - 1);
    first.push_back(pieces.front());
    Line(*Out, TrimRightSpaces(indent + columns(first, widths)));
    for (size_t i = 1; i < pieces.size(); ++i) {
      Line(*Out, std::string(static_cast<size_t>(last), ' ') + pieces[i]);
    }
  }
  return {};
}

std::string Printer::columns(const std::vector<std::string>& cells,
                             const std::vector<int>& widths) const {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += "  ";
    out += i < widths.size() ? pad(cells[i], widths[i]) : cells[i];
  }
  return out;
}

void Printer::valueLines(std::string_view indent, std::string_view label, int label_width,
                         std::string_view value) {
  const int iw = width(indent);
  const int room = Width < 1 ? 0 : std::max(24, Width - label_width - iw - 2);
  const std::string v = Scrub(named(value));
  const std::vector<std::string> pieces = wrap(v, room);
  *Out << indent << pad(Scrub(label), label_width) << "  " << pieces.front() << '\n';
  for (size_t i = 1; i < pieces.size(); ++i) {
    *Out << std::string(static_cast<size_t>(label_width + iw + 2), ' ') << pieces[i] << '\n';
  }
}

}  // namespace vexa::optimize::printer
