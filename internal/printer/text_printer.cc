// The text writer's primitives: tab writers on it, padding, and joined value texts.
#include "internal/printer/text_printer.h"

#include <cstdio>

namespace vexa::printer {

Sink StdoutSink() {
  return [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
}

Sink StderrSink() {
  return [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); };
}

TabWriter TextPrinter::newTabWriter() const {
  Sink w = writer_;
  return TabWriter(
      [w](std::string_view s) -> Result<void> {
        w(s);
        return Ok();
      },
      TabWriterOptions{.min_width = 0, .tab_width = 0, .padding = 3, .pad_char = ' '});
}

const TextPrinter& TextPrinter::Indent(int n) const {
  if (n > 0) Write(std::string(static_cast<std::size_t>(n), ' '));
  return *this;
}

std::string TextPrinter::JoinValues(std::initializer_list<FmtArg> args, bool always_space) {
  std::string out;
  bool prev_text = true;
  bool first = true;
  for (const FmtArg& a : args) {
    bool is_text = a.kind() == FmtArg::Kind::kString;
    if (!first && (always_space || (!is_text && !prev_text))) out += ' ';
    out += FormatV("%v", {a});
    prev_text = is_text;
    first = false;
  }
  return out;
}

const TextPrinter& TextPrinter::Pad(int width, const std::string& text, bool left) const {
  std::size_t fill = width > 0 && text.size() < static_cast<std::size_t>(width)
                         ? static_cast<std::size_t>(width) - text.size()
                         : 0;
  if (left) Write(std::string(fill, ' '));
  Write(text);
  if (!left) Write(std::string(fill, ' '));
  return *this;
}

}  // namespace vexa::printer
