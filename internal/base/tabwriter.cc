// The elastic-tabstop layout behind TabWriter: column blocks found recursively, left to right.
#include "internal/base/tabwriter.h"

#include <algorithm>
#include <cerrno>

#include "internal/base/text.h"

namespace vexa {

namespace tabwriter_detail {

constexpr char kEscape = '\xff';

int NonNegative(int v) { return v < 0 ? 0 : v; }

}  // namespace tabwriter_detail

TabWriter::TabWriter(Sink sink, TabWriterOptions opts) : sink_(std::move(sink)), opts_(opts) {
  opts_.min_width = tabwriter_detail::NonNegative(opts_.min_width);
  opts_.tab_width = tabwriter_detail::NonNegative(opts_.tab_width);
  opts_.padding = tabwriter_detail::NonNegative(opts_.padding);
  Reset();
}

TabWriter::TabWriter(std::string* out, TabWriterOptions opts)
    : TabWriter(
          [out](std::string_view text) -> Result<void> {
            out->append(text);
            return Ok();
          },
          opts) {}

TabWriter::TabWriter(std::FILE* out, TabWriterOptions opts)
    : TabWriter(
          [out](std::string_view text) -> Result<void> {
            if (text.empty()) return Ok();
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
              return SysError(errno != 0 ? errno : EIO, "write");
            }
            return Ok();
          },
          opts) {}

void TabWriter::Reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  in_escape_ = false;
  lines_.assign(1, {});
  widths_.clear();
}

void TabWriter::Append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void TabWriter::UpdateWidth() {
  cell_.width += text::RuneCount(std::string_view(buf_).substr(pos_));
  pos_ = buf_.size();
}

size_t TabWriter::TerminateCell() {
  auto& line = lines_.back();
  line.push_back(cell_);
  cell_ = Cell{};
  return line.size();
}

void TabWriter::EndEscape() {
  UpdateWidth();
  cell_.width -= 2;  // the two escape bytes take no room
  in_escape_ = false;
}

Result<void> TabWriter::Write(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (in_escape_) {
      if (ch == tabwriter_detail::kEscape) {
        Append(text.substr(n, i + 1 - n));
        n = i + 1;
        EndEscape();
      }
      continue;
    }
    switch (ch) {
      case '\t':
      case '\v':
      case '\n':
      case '\f': {
        Append(text.substr(n, i - n));
        UpdateWidth();
        n = i + 1;
        size_t ncells = TerminateCell();
        if (ch == '\n' || ch == '\f') {
          lines_.emplace_back();
          // A line of one cell has no column, so it cannot change the layout of what follows:
          // everything up to here can go out now.
          if (ch == '\f' || ncells == 1) {
            auto r = FlushInternal();
            if (!r.ok()) return r;
          }
        }
        break;
      }
      case tabwriter_detail::kEscape:
        Append(text.substr(n, i - n));
        UpdateWidth();
        n = i;
        in_escape_ = true;
        break;
      default:
        break;
    }
  }
  Append(text.substr(n));
  return Ok();
}

Result<void> TabWriter::Flush() {
  if (cell_.size > 0) {
    if (in_escape_) EndEscape();
    TerminateCell();
  }
  return FlushInternal();
}

// Lays out the buffered lines, which end with a terminated cell (or an empty line), and hands
// them to the sink.
Result<void> TabWriter::FlushInternal() {
  std::string out;
  Format(out, 0, 0, lines_.size());
  Reset();
  return sink_(out);
}

size_t TabWriter::Format(std::string& out, size_t pos, size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t i = line0; i < line1; ++i) {
    const auto& line = lines_[i];
    // The last cell of a line is the text after its last tab: it belongs to no column.
    if (column + 1 >= line.size()) continue;

    // This line has a cell in `column`: the block starts here.
    pos = WriteLines(out, pos, line0, i);
    line0 = i;
    size_t width = static_cast<size_t>(opts_.min_width);
    for (; i < line1; ++i) {
      const auto& l = lines_[i];
      if (column + 1 >= l.size()) break;
      width = std::max(width, l[column].width + static_cast<size_t>(opts_.padding));
    }
    // Columns to the right are laid out within this block only.
    widths_.push_back(width);
    pos = Format(out, pos, line0, i);
    widths_.pop_back();
    // lines_[i] ended the block by lacking this column, so the loop may step over it.
    line0 = i;
  }
  return WriteLines(out, pos, line0, line1);
}

size_t TabWriter::WriteLines(std::string& out, size_t pos, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const auto& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      out.append(buf_, pos, c.size);
      pos += c.size;
      if (j < widths_.size()) WritePadding(out, c.width, widths_[j]);
    }
    // The last buffered line has no line break of its own.
    if (i + 1 < lines_.size()) out += '\n';
  }
  return pos;
}

void TabWriter::WritePadding(std::string& out, size_t text_width, size_t cell_width) {
  if (opts_.pad_char == '\t') {
    if (opts_.tab_width == 0) return;  // tabs without width cannot pad
    const auto tw = static_cast<size_t>(opts_.tab_width);
    cell_width = (cell_width + tw - 1) / tw * tw;
    size_t n = cell_width > text_width ? cell_width - text_width : 0;
    out.append((n + tw - 1) / tw, '\t');
    return;
  }
  if (cell_width > text_width) out.append(cell_width - text_width, opts_.pad_char);
}

}  // namespace vexa
