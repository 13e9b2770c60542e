#include "optimize-cli/internal/command/listtable.h"

#include <gtest/gtest.h>

#include "optimize-cli/internal/cells/cells.h"

namespace vexa::optimize::command {
namespace {

struct Row {
  std::string id, note, extra;
};

TEST(OptimizeListTable, WideOnlyAndSparseColumns) {
  int wide_calls = 0;
  const std::string grey_dash = "\x1b[90m\u2014\x1b[0m";
  std::vector<Column<Row>> cols{
      {"ID", [](const Row& r) { return r.id; }},
      {"EXTRA", [&](const Row& r) { ++wide_calls; return r.extra; }, true},
      {"NOTE", [](const Row& r) { return r.note; }, false, true},
      {"EMPTY", [](const Row&) { return std::string(); }},
      {"STYLED", [&](const Row&) { return grey_dash; }, false, true},
      {"NEVER", [](const Row&) { return std::string(cells::kDash); }, false, true},
  };
  std::vector<Row> rows{{"a", "", "x"}, {"b", "n", "y"}};
  for (auto format : {printer::Format::kText, printer::Format::kJSON, printer::Format::kJSONCompact}) {
    Env env{Hooks{}};
    env.Print.Format = format;
    printer::Table t = ListTable(env, cols, rows, "none");
    EXPECT_EQ(t.Headers, (std::vector<std::string>{"ID", "NOTE", "EMPTY", "STYLED"}));
    EXPECT_EQ(t.Rows[0], (std::vector<std::string>{"a", "\u2014", "", grey_dash}));
    EXPECT_EQ(t.Empty, "none");
  }
  EXPECT_EQ(wide_calls, 0);
  Env wide{Hooks{}};
  wide.Print.Format = printer::Format::kWide;
  printer::Table t = ListTable(wide, cols, rows, "");
  EXPECT_EQ(t.Headers, (std::vector<std::string>{"ID", "EXTRA", "NOTE", "EMPTY", "STYLED"}));
  EXPECT_EQ(wide_calls, 2);
  printer::Table empty = ListTable(wide, cols, {}, "");
  EXPECT_EQ(empty.Headers, (std::vector<std::string>{"ID", "EXTRA", "EMPTY"}));
  EXPECT_TRUE(empty.Rows.empty());
}

TEST(OptimizeListTable, SharedCells) {
  const UnixTime now = ParseRFC3339Unix("2026-11-01T12:00:00Z").value();
  cells::ClockOverride clock(now);
  const UnixTime start{now.seconds - 5400, 0};
  EXPECT_EQ(Lasted(UnixTime{}, now, false), "");
  EXPECT_EQ(Lasted(UnixTime{0, 5}, now, false), "");
  EXPECT_EQ(Lasted(start, std::nullopt, false), "1h30m");
  EXPECT_EQ(Lasted(start, std::nullopt, true), "");
  EXPECT_EQ(Lasted(start, UnixTime{start.seconds, 500'000'000}, false), "<1s");
  EXPECT_EQ(Lasted(start, UnixTime{start.seconds - 10, 0}, false), "<1s");
  EXPECT_EQ(Lasted(start, UnixTime{start.seconds + 65, 0}, false), "1m05s");
  EXPECT_EQ(HoursCell(12.5, false), "12.50");
  EXPECT_EQ(HoursCell(3, true), "~3.00");
  EXPECT_EQ(HoursCell(std::nullopt, true), "\u2014");
  EXPECT_EQ(QueueCell(3, 90'000), "#3, 1m30s");
  EXPECT_EQ(QueueCell(0, 90'000), "");
  Env env{Hooks{}};
  const std::string forty(40, 'd');
  EXPECT_EQ(AboutCell(env, forty), forty);
  EXPECT_EQ(AboutCell(env, forty + "e"), std::string(39, 'd') + "\u2026");
  EXPECT_EQ(AboutCell(env, ""), "\u2014");
  env.Print.Format = printer::Format::kWide;
  EXPECT_EQ(AboutCell(env, forty + "e"), forty + "e");
}

}  // namespace
}  // namespace vexa::optimize::command
