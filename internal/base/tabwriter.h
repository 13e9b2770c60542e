// TabWriter: the aligned-column writer every table of the program prints through.
//
// Text is cut into cells at each tab; the cells at the same position on consecutive lines
// form a column block, padded to the widest cell of the block plus `padding`. The text after
// a line's last tab belongs to no column and is never padded, so a row written as
// "a\tb\t\n" pads both cells while "a\tb\n" pads only the first. A line with fewer cells ends
// the blocks of the columns it lacks; a line without any tab ends all blocks. Widths count
// code points, not bytes. Text between two 0xff bytes is kept as one piece: tabs and line
// breaks inside it do not cut it, and the two 0xff bytes are written but not counted.
//
//   std::string out;
//   TabWriter tw(&out);
//   tw.Write("NAME\tSTATUS\t\n");
//   tw.Printf("%s\t%s\t\n", name, status);
//   VEXA_CHECK(tw.Flush());
//
// Nothing is written until Flush(), except that a line without cells (which cannot change the
// layout of what follows) lets everything before it out at once, as a form feed does.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/result.h"

namespace vexa {

struct TabWriterOptions {
  // Smallest width of a column, padding included.
  int min_width = 0;
  // Width of a tab when padding with tabs (pad_char '\t').
  int tab_width = 8;
  // Added to the widest cell of each column.
  int padding = 3;
  // Fills cells up to their column's width; '\t' pads with whole tabs of tab_width.
  char pad_char = ' ';
};

class TabWriter {
 public:
  // Receives the formatted text; its first error is returned by Write or Flush.
  using Sink = std::function<Result<void>(std::string_view)>;

  explicit TabWriter(Sink sink, TabWriterOptions opts = {});
  // Appends to `*out`.
  explicit TabWriter(std::string* out, TabWriterOptions opts = {});
  // Writes to a C stream (stdout, stderr).
  explicit TabWriter(std::FILE* out, TabWriterOptions opts = {});

  Result<void> Write(std::string_view text);
  template <typename... A>
  Result<void> Printf(std::string_view format, const A&... args) {
    return Write(Sprintf(format, args...));
  }
  // Lays out and writes everything buffered, then starts afresh.
  Result<void> Flush();

 private:
  struct Cell {
    size_t size = 0;   // bytes
    size_t width = 0;  // code points
  };

  void Reset();
  void Append(std::string_view text);
  void UpdateWidth();
  size_t TerminateCell();
  void EndEscape();
  Result<void> FlushInternal();
  size_t Format(std::string& out, size_t pos, size_t line0, size_t line1);
  size_t WriteLines(std::string& out, size_t pos, size_t line0, size_t line1);
  void WritePadding(std::string& out, size_t text_width, size_t cell_width);

  Sink sink_;
  TabWriterOptions opts_;
  std::string buf_;
  size_t pos_ = 0;  // start of the text whose width is not counted yet
  Cell cell_;
  bool in_escape_ = false;
  std::vector<std::vector<Cell>> lines_;
  std::vector<size_t> widths_;  // widths of the columns left of the one being laid out
};

}  // namespace vexa
