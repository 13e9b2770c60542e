// Column writer: blocks, trailing cells, code-point widths and the options tables use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/tabwriter.h"

namespace vexa {
namespace tabwriter_test {

struct LayoutCase {
  const char* name;
  TabWriterOptions opts;
  std::vector<std::string> writes;  // handed to Write one by one, then Flush
  std::string want;
};

TabWriterOptions Program() { return TabWriterOptions{}; }
TabWriterOptions Padding(int p) {
  TabWriterOptions o;
  o.padding = p;
  return o;
}

TEST(TabWriter, LaysOutColumnsLikeElasticTabstops) {
  TabWriterOptions dots;
  dots.min_width = 8;
  dots.padding = 1;
  dots.pad_char = '.';
  TabWriterOptions tabs;
  tabs.padding = 1;
  tabs.pad_char = '\t';

  const std::vector<LayoutCase> cases = {
      {"text after the last tab is not padded", Program(),
       {"a\tb\tc\n", "aaa\tbbbb\tc\n"},
       "a     b      c\n"
       "aaa   bbbb   c\n"},
      {"tab-terminated last cells are padded", Program(),
       {"NAME\tSTATUS\t\n", "x\ty\t\n"},
       "NAME   STATUS   \n"
       "x      y        \n"},
      {"a line lacking a column splits that column's block", Program(),
       {"a\tb\tc\n", "aa\tb\n", "aaa\tbbbbbb\tc\n"},
       "a     b   c\n"
       "aa    b\n"
       "aaa   bbbbbb   c\n"},
      {"a line without tabs ends every block", Program(),
       {"a\tb\n", "aaaa\tb\n", "\n", "aa\tb\n", "plain\n", "aaaaaa\tb\n"},
       "a      b\n"
       "aaaa   b\n"
       "\n"
       "aa   b\n"
       "plain\n"
       "aaaaaa   b\n"},
      {"widths count code points", Program(),
       {"héllo\tx\n", "日本\ty\n", "ab\tz\n"},
       "héllo   x\n"
       "日本      y\n"
       "ab      z\n"},
      {"an invalid byte counts as one", Program(),
       {"\xfe\tx\n", "ab\ty\n"},
       "\xfe    x\n"
       "ab   y\n"},
      {"empty cells take the column's width", Program(),
       {"\tb\n", "aaa\tb\n", "\t\tc\n"},
       "      b\n"
       "aaa   b\n"
       "         c\n"},
      {"indented key list", Program(),
       {"NAME: s\nKEYS:\n\t", "k1\n\t", "k2\n\t"},
       // A tab ending the unfinished last line closes a cell that stands alone: not padded.
       "NAME: s\n"
       "KEYS:\n"
       "   k1\n"
       "   k2\n"},
      {"padding of two", Padding(2),
       {"Deployed: \tnow\n", "Status:\tRunning\n"},
       "Deployed:   now\n"
       "Status:     Running\n"},
      {"minimum width and pad character", dots, {"*\t*"}, "*.......*"},
      {"lone tab prints nothing", dots, {"\t"}, ""},
      {"padding with tabs rounds to tab stops", tabs,
       {"a\tb\n", "aaaaaaaaa\tb\n"},
       "a\t\tb\n"
       "aaaaaaaaa\tb\n"},
      {"cells and characters split across writes", Program(),
       {"h\xc3", "\xa9\tx\n", "ab", "c\ty\n"},
       "hé    x\n"
       "abc   y\n"},
      {"unterminated last line is written unpadded", Program(),
       {"a\tb\n", "ccc\tdd"},
       "a     b\n"
       "ccc   dd"},
      {"form feed ends the blocks and becomes a line break", Program(),
       {"a\tb\fccc\td\n"},
       "a   b\n"
       "ccc   d\n"},
      {"escaped text is one piece and its markers take no room", Program(),
       {"\xff" "a\tb\xff\tc\n", "x\ty\n"},
       "\xff" "a\tb\xff   c\n"
       "x     y\n"},
      {"nothing written", Program(), {}, ""},
      {"only line breaks", Program(), {"\n\n\n"}, "\n\n\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    TabWriter tw(&out, c.opts);
    for (const auto& w : c.writes) ASSERT_TRUE(tw.Write(w).ok()) << c.name;
    ASSERT_TRUE(tw.Flush().ok()) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(TabWriter, LinesBeforeALineWithoutCellsGoOutAtOnce_TheRestOnFlush) {
  std::string out;
  TabWriter tw(&out);
  ASSERT_TRUE(tw.Write("x\ty\n\nlong\tz\n").ok());
  EXPECT_EQ(out, "x   y\n\n");
  ASSERT_TRUE(tw.Flush().ok());
  EXPECT_EQ(out, "x   y\n\nlong   z\n");
  // The writer starts afresh after a flush: earlier widths do not carry over.
  ASSERT_TRUE(tw.Printf("%s\t%d\t\n", "a", 7).ok());
  ASSERT_TRUE(tw.Flush().ok());
  EXPECT_EQ(out, "x   y\n\nlong   z\na   7   \n");
}

TEST(TabWriter, SinkErrorsAreReturned) {
  int calls = 0;
  TabWriter tw([&](std::string_view) -> Result<void> {
    ++calls;
    return Error("disk full");
  });
  ASSERT_TRUE(tw.Write("a\tb\t\n").ok());  // still buffered
  auto r = tw.Flush();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "disk full");
  // A line without cells flushes from Write, which then reports the failure.
  auto w = tw.Write("plain\n");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(calls, 2);
}

}  // namespace tabwriter_test
}  // namespace vexa
