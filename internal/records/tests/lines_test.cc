// Lines, sections, tables, field lists, ID order, value tests and the topic header.
#include "internal/records/lines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/records/tests/temp_folder.h"

namespace vexa::records {
namespace {

using ::testing::ElementsAre;

TEST(ReadLines, SplitsAtLineFeedsAfterJoiningCRLF) {
  TempFolder t;
  EXPECT_EQ(readLines(t.Write("a.md", "a\r\nb\n")), (Lines{"a", "b", ""}));
  EXPECT_EQ(readLines(t.Write("b.md", "a\rb\r\n\r")), (Lines{"a\rb", "\r"}));
  EXPECT_EQ(readLines(t.Write("c.md", "")), (Lines{""}));
  EXPECT_EQ(readLines(t.Path("missing.md")), std::nullopt);
  EXPECT_EQ(readLines(t.dir()), std::nullopt);  // a folder cannot be read as a file
}

TEST(HeadingText, LevelsTwoToFour) {
  EXPECT_EQ(HeadingText("## Model plan  "), "Model plan");
  EXPECT_EQ(HeadingText("  #### Detail"), "Detail");
  EXPECT_EQ(HeadingText("# Title"), std::nullopt);
  EXPECT_EQ(HeadingText("##### x"), std::nullopt);
  EXPECT_EQ(HeadingText("##nospace"), std::nullopt);
  EXPECT_EQ(HeadingText("### Notes\u00a0"), "Notes");
}

TEST(SectionLines, FirstMatchingHeadingToTheNextHeading) {
  const Lines doc = {"intro",        "## Unwanted",   "u",         "### Wanted items", "# Title",
                     "##### x",      "item",          "#### Detail", "after"};
  // "## Unwanted" contains "wanted": the test is a substring test.
  EXPECT_EQ(sectionLines(doc, "wanted"), (Lines{"u"}));
  EXPECT_EQ(sectionLines(doc, "wanted items"), (Lines{"# Title", "##### x", "item"}));
  EXPECT_EQ(sectionLines(doc, "detail"), (Lines{"after"}));
  EXPECT_EQ(sectionLines({"## Empty", "## Next"}, "empty"), Lines{});
  EXPECT_EQ(sectionLines(doc, "absent"), std::nullopt);
  // Headings are lower-cased as Unicode text before the test.
  EXPECT_EQ(sectionLines({"## ÉTAPES", "x"}, "étapes"), (Lines{"x"}));
}

TEST(TableCells, RowsAndCells) {
  using Cells = std::vector<std::string>;
  EXPECT_EQ(TableCells("| a || b |"), (Cells{"a", "", "b"}));
  EXPECT_EQ(TableCells("| |"), (Cells{""}));
  EXPECT_EQ(TableCells("||"), std::nullopt);
  EXPECT_EQ(TableCells("  |---|:--:|  "), (Cells{"---", ":--:"}));
  EXPECT_EQ(TableCells("text | not a row"), std::nullopt);
  EXPECT_EQ(splitRow(" x |\ty "), (Cells{"x", "y"}));
}

TEST(SplitFields, HeadAndLowerCasedLabels) {
  FieldList f = splitFields("Claim text | evidence: notes.txt:12 | Status: Observed | loose words");
  EXPECT_EQ(f.head, "Claim text");
  EXPECT_EQ(f.fields, (Fields{{"evidence", "notes.txt:12"}, {"status", "Observed"}}));

  f = splitFields(" only head ");
  EXPECT_EQ(f.head, "only head");
  EXPECT_TRUE(f.fields.empty());

  f = splitFields("h | a: 1 | A: 2 | : empty label");
  EXPECT_EQ(f.fields, (Fields{{"", "empty label"}, {"a", "2"}}));
}

TEST(Plain, OneLineForATableCell) {
  EXPECT_EQ(Plain("a | b\r\n\tc"), "a / b c");
  EXPECT_EQ(Plain("  \u00a0lead and trail\u2003 "), "lead and trail");
  EXPECT_EQ(Plain(""), "");
  EXPECT_EQ(plain("x\ny"), "x y");
  // A broken byte is kept as it is.
  EXPECT_EQ(Plain("a \xff  b"), "a \xff b");
}

TEST(IDOrder, CodeThenNumberThenBytes) {
  EXPECT_TRUE(idLess("F-2", "F-10"));
  EXPECT_TRUE(idLess("F-12", "F-ABC-1"));
  EXPECT_TRUE(idLess("F-ABC-9", "F-ABC-10"));
  EXPECT_TRUE(idLess("F-ABC-07", "F-ABC-7"));
  EXPECT_FALSE(idLess("F-ABC-7", "F-ABC-07"));
  EXPECT_FALSE(idLess("F-2", "F-2"));

  std::vector<std::string> ids = {"F-PAY-10", "F-10", "F-ABC-1", "F-PAY-2", "F-2"};
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return idLess(a, b); });
  EXPECT_THAT(ids, ElementsAre("F-2", "F-10", "F-ABC-1", "F-PAY-2", "F-PAY-10"));
}

TEST(IDParts, NumbersWithoutOverflow) {
  struct Case {
    const char* id;
    const char* code;
    int64_t number;
  } cases[] = {
      {"F-PAY-3", "PAY", 3},
      {"F-12", "", 12},
      {"F-x", "", 0},
      {"F-PAY-12abc", "PAY", 12},
      {"N-A-B-C", "", 0},
      {"F-+7", "", 7},
      {"F-9223372036854775807", "", INT64_MAX},
      {"F-9223372036854775808", "", 0},  // past the largest number: falls back to 0
      {"F-99999999999999999999999", "", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    IDParts p = idParts(c.id);
    EXPECT_EQ(p.code, c.code) << c.id;
    EXPECT_EQ(p.number, c.number) << c.id;
  }
}

TEST(ValueTests, FilledMeasuredAndPhaseKey) {
  EXPECT_FALSE(filled(" TBD "));
  EXPECT_FALSE(filled("[model]"));
  EXPECT_FALSE(filled(""));
  EXPECT_FALSE(filled(" \t"));
  EXPECT_TRUE(filled("large"));

  EXPECT_TRUE(measuredValue("Latency: 120 ms | method: probe"));
  EXPECT_FALSE(measuredValue("Latency: TBD"));
  EXPECT_FALSE(measuredValue("Latency: [n] ms"));
  EXPECT_FALSE(measuredValue("Latency: fast"));
  EXPECT_FALSE(measuredValue(": 12"));
  EXPECT_FALSE(measuredValue("no colon 12"));
  EXPECT_FALSE(measuredValue("Latency: fast | p95: 12"));  // the fields are not the value

  const std::pair<const char*, const char*> keys[] = {
      {"Phase 2: Build", "2"}, {"Phase3", "3"},   {"Setup work", "setup"}, {"phases", "s"},
      {"Phase", ""},           {"1: Setup", "1"}, {" BUILD ", "build"},
  };
  for (const auto& [in, want] : keys) EXPECT_EQ(phaseKey(in), want) << in;
}

TEST(SpecMarked, WholeLineYesOrTrue) {
  TempFolder t;
  EXPECT_TRUE(specMarked(t.Write("a.md", "# Spec\n**user interface**: YES\n"),
                         SpecMark::kUserInterface));
  EXPECT_FALSE(specMarked(t.Write("b.md", "**User Interface**: yes please\n"),
                          SpecMark::kUserInterface));
  // A line with another word does not stop the search.
  EXPECT_TRUE(specMarked(t.Write("c.md", "**Modernization**: no\n **Modernization** : true \n"),
                         SpecMark::kModernization));
  EXPECT_FALSE(specMarked(t.Path("c.md"), SpecMark::kUserInterface));
  EXPECT_FALSE(specMarked(t.Path("missing.md"), SpecMark::kModernization));
}

TEST(TopicHeader, FieldsBeforeTheFirstLevelTwoHeading) {
  const Lines lines = {
      "# Topic:  Payments ",
      "**Goal**: x",
      "**Status**: Active | **Track**: Fast",
      "### Details",
      "**Goal**: y",
      "- **Owner**: Ana **bold**",
      "| **Code**: PAY | **Scope**: checkout |",
      "## Findings",
      "**Started**: 2025-03-02",
  };
  TopicHeader h = readTopicHeader(lines);
  EXPECT_EQ(h.Title, "Payments");
  EXPECT_EQ(h.Goal, "x");
  EXPECT_EQ(h.Status, "active");
  EXPECT_EQ(h.Track, "fast");
  EXPECT_EQ(h.Owner, "Ana");
  EXPECT_EQ(h.Code, "PAY");
  EXPECT_EQ(h.Scope, "checkout");
  EXPECT_EQ(h.Started, "");

  EXPECT_EQ(readTopicHeader({"# topic: x"}).Title, "");
  EXPECT_EQ(readTopicHeader({"**Goal**: make **bold** work"}).Goal, "make");
  EXPECT_EQ(readTopicHeader({"**Goal**: Ship refunds | **Track**: Fast"}).Goal, "Ship refunds");
}

TEST(Latin1, ABrokenByteDoesNotHideARecordLine) {
  // In UTF-8 mode a pattern's "." and negated classes do not match such a byte, so the line
  // would not be a heading, a row or a header field at all.
  EXPECT_EQ(HeadingText("## Caf\xe9 plan"), "Caf\xe9 plan");
  EXPECT_EQ(TableCells("| a\xff | b |"), (std::vector<std::string>{"a\xff", "b"}));
  EXPECT_EQ(readTopicHeader({"**Goal**: r\xe9sum\xe9 | **Code**: PAY"}).Goal, "r\xe9sum\xe9");
  TempFolder t;
  EXPECT_EQ(readLines(t.Write("bad.md", "a\xc3\r\nb")), (Lines{"a\xc3", "b"}));
}

}  // namespace
}  // namespace vexa::records
