// Column tables, cell rules, ages, the pager's decisions and the shared formatting utilities.
#include <gtest/gtest.h>

#include "internal/printer/formatting.h"
#include "internal/printer/printer.h"
#include "internal/printer/records.h"
#include "internal/printer/table.h"

namespace vexa::printer {
namespace {

struct Row {
  static constexpr std::string_view kTypeName = "printer.TestRow";
  std::string name;
  double price = 0;
  std::optional<std::vector<std::string>> tags;
  bool syncable = false;
  SyncInfo sync;
  void WriteJson(json::Writer& w) const { w.BeginObject().Key("name").String(name).EndObject(); }
  tmpl::Value TemplateValue() const {
    return tmpl::Value::MakeRecord("printer.TestRow", {{"Name", tmpl::Value::String(name)}});
  }
};

TextPrinter Into(std::string* out) {
  return TextPrinter("", [out](std::string_view s) { *out += s; });
}

TEST(Table_WriteTo, ColumnsRulesAndSorting) {
  tableFormatter<Row> table;
  table.col(" ", [](const Row&) { return CellValue("*"); })
      .isFixed()
      .col("NAME", [](const Row& r) { return CellValue(r.name); })
      .truncateAt(6)
      .col("PRICE", [](const Row& r) { return CellValue(r.price); })
      .col("TAGS", [](const Row& r) { return r.tags ? CellValue(*r.tags) : CellValue(); })
      .withDefault("none")
      .commaSeparatedString()
      .col("ACTIVE", [](const Row&) { return CellValue(); })
      .asBool()
      .col("SYNC", [](const Row& r) { return r.syncable ? CellValue(r.sync) : CellValue(); })
      .asSyncStatus()
      .sortBy([](const Row& a, const Row& b) { return a.name < b.name; });

  std::vector<Row> rows{{.name = "zeta", .price = 2.5, .tags = std::vector<std::string>{"a", "b"}},
                        {.name = "alphabet", .price = 1}};
  std::string out;
  ASSERT_TRUE(table.WriteTo(Into(&out), rows).ok());
  EXPECT_EQ(out,
            " NAME     PRICE   TAGS   ACTIVE   \n"
            "*alpha…   1.00           false    \n"
            "*zeta     2.50    a,b    false    \n");
  EXPECT_EQ(rows[0].name, "alphabet");  // the caller's list is sorted in place

  rows[1].syncable = true;
  rows[1].sync.mode = "regional";
  rows[1].sync.hasStatus = true;
  out.clear();
  ASSERT_TRUE(table.WriteTo(Into(&out), rows).ok());
  EXPECT_NE(out.find("SYNC"), std::string::npos);
  EXPECT_NE(out.find("Regional"), std::string::npos);

  std::vector<Row> none;
  out.clear();
  ASSERT_TRUE(table.WriteTo(Into(&out), none).ok());
  EXPECT_EQ(out, " NAME   PRICE   TAGS   ACTIVE   \n");
}

TEST(Table_RawWriteTo, RefusesOtherListTypesAndIsFoundThroughTheRegistry) {
  auto& table = registerTableFormatter<Row>();
  table.col("NAME", [](const Row& r) { return CellValue(r.name); });
  std::vector<ConfigValues> wrong;
  std::string out;
  Result<void> r = table.RawWriteTo(Into(&out), Output::Records(wrong));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "[]printer.ConfigValues is wrong type for printer.TestRow table formatter");
  EXPECT_EQ(out, "");

  std::vector<Row> rows{{.name = "a"}};
  ASSERT_TRUE(formatText(Into(&out), Output::Records(rows)).ok());
  EXPECT_EQ(out, "NAME   \na      \n");
}

TEST(Table_Cells, TruncationNeverSplitsACharacter) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string want;
  } cases[] = {
      {std::string(30, 'x'), 30, std::string(30, 'x')},
      {std::string(31, 'x'), 30, std::string(29, 'x') + "…"},
      {"aaaéb", 5, "aaa…"},           // é is two bytes: a cut after 4 bytes backs off to 3
      {"ééé", 4, "é…"},               // a cut inside é moves before it
      {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateText(c.in, c.n), c.want) << c.in;

  SyncInfo failing{.hasStatus = true,
                   .status = {{"region-one", false, "a very long failure reason"},
                              {"region-two", false, "another long failure reason"},
                              {"region-three", true, ""}}};
  std::string cell = formatSyncStatus(CellValue(failing));
  EXPECT_EQ(cell, "Not synced (region-one: a very long failure reaso…");
  EXPECT_EQ(cell.size(), 49u + 3u);
  EXPECT_EQ(formatSyncStatus(CellValue(SyncInfo{.hasStatus = true})), "Synced");
  EXPECT_EQ(formatSyncStatus(CellValue(SyncInfo{.syncSource = "eu"})), "Synced from eu");
  EXPECT_TRUE(syncStatusApplies(CellValue(SyncInfo{.syncSource = ""})));
  EXPECT_FALSE(syncStatusApplies(CellValue(SyncInfo{})));
}

TEST(Table_Ages, ShortAgeTexts) {
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(2000000000));
  AgeNow = [now] { return now; };
  using std::chrono::seconds;
  struct Case {
    int64_t ago;
    std::string want;
  } cases[] = {
      {0, "0s"},        {59, "59s"},          {60, "1m0s"},        {599, "9m59s"},
      {600, "10m"},     {65 * 60, "1h5m"},    {10 * 3600, "10h"},  {27 * 3600, "1d3h"},
      {10 * 86400, "10d"}, {400 * 86400, "1y35d"}, {3650 * 86400, "10y"},
      {-(3 * 86400 + 5 * 3600 + 600), "3d5h from now"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTimeAsAge(now - seconds(c.ago)), c.want) << c.ago;
  EXPECT_EQ(formatAgeSeconds(std::nullopt), "");
  EXPECT_EQ(defaultStringFormat(CellValue::FromTimestamp(nullptr), "x"), "");
  EXPECT_EQ(formatDuration(std::chrono::milliseconds(1500)), "1.5s");
  AgeNow = [] { return std::chrono::system_clock::now(); };
}

TEST(Formatting, LimitedJsonDeleteReasonsColoursAndTimes) {
  // {"Values":...} of n bytes: pad the value to reach exactly 50 and 51 bytes.
  auto encoded = [](std::size_t len) {
    ConfigContexts c{.Contexts = {std::string(len - 4, 'x')}};  // ["..."] adds 4 bytes
    return marshalToLimitedJSON(Output::Record(c)).value();
  };
  EXPECT_EQ(encoded(50).size(), 50u);
  EXPECT_EQ(encoded(51), "[\"" + std::string(45, 'x') + "...");
  EXPECT_EQ(limitJSON(std::string(46, 'a') + "é" + std::string(10, 'b')),
            std::string(46, 'a') + "...");

  EXPECT_EQ(parseDeleteReason(""), "SelfDeleted");
  EXPECT_EQ(parseDeleteReason("a$b$c"), "c");
  EXPECT_EQ(parseDeleteReason("plain"), "plain");

  EXPECT_EQ(colorGreen("ok"), "\x1b[32mok\x1b[0m");
  EXPECT_EQ(colorRed("\x1b[1mx\x1b[0m"), "\x1b[31m\x1b[1mx\x1b[0m");
  EXPECT_EQ(ledgerOutcomeNames().at("not-passed"), 2);
  EXPECT_EQ(componentTypeMappings().at("pelmo.component.workflow.WorkflowEntities"), "Workflow");

  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  EXPECT_EQ(formatTime(t), "2023-11-14 22:13:20");
  EXPECT_EQ(formatTime(t, 3600), "2023-11-14 23:13:20");
  EXPECT_EQ(formatTime({}), "");
}

// ---- pager ----

struct FakeTerm {
  bool console = false;
  int rows = 24;
  bool rowsFail = false;
  int reads = 0;
  Terminal Make() {
    Terminal t;
    t.isConsole = [this] { return console; };
    t.rows = [this]() -> Result<int> {
      if (rowsFail) return Error("inappropriate ioctl for device");
      return rows;
    };
    t.readLine = [this] {
      ++reads;
      return false;  // end of input: prompts are written, nothing waits
    };
    return t;
  }
};

struct PagerRun {
  std::string out;
  std::vector<int32_t> sizes;
  Result<void> result;
};

// Pages of one text each ("p0", "p1", ...), `pages` of them; the last page may be empty.
PagerRun RunPaged(const std::string& output, const std::string& mode, FakeTerm term, int pages,
                  bool lastEmpty = false) {
  PagerRun run;
  Streams s;
  s.out = [&run](std::string_view t) { run.out += t; };
  s.err = [](std::string_view) {};
  s.terminal = term.Make();
  auto p = New(output, "", false, false, mode, std::move(s));
  run.result = p->Paged<ConfigContexts>(
      [&](const std::string& token, int32_t size) -> Result<Page<ConfigContexts>> {
        run.sizes.push_back(size);
        int n = token.empty() ? 0 : std::stoi(token);
        Page<ConfigContexts> page;
        if (!(lastEmpty && n == pages - 1)) page.items.push_back({.Contexts = {"p" + std::to_string(n)}});
        if (n + 1 < pages) page.nextToken = std::to_string(n + 1);
        return page;
      });
  return run;
}

std::size_t Count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 1)) ++n;
  return n;
}

TEST(Pager, ModesDecideBufferingPromptsAndPageSize) {
  struct Case {
    std::string name;
    std::string output;
    std::string mode;
    FakeTerm term;
    int pages;
    int32_t size;
    std::size_t arrays;   // "[" printed per result in JSON
    std::size_t prompts;
    bool ok;
  } cases[] = {
      {"auto piped: one buffered list", "json-compact", "auto", {.console = false}, 3, 0, 1, 0, true},
      {"auto on 40 rows: 38 per page, prompts between", "json-compact", "auto", {.console = true, .rows = 40}, 3, 38, 3, 2, true},
      {"auto on 10 rows: service default, still prompts", "json-compact", "auto", {.console = true, .rows = 10}, 2, 0, 2, 1, true},
      {"paged piped: page by page, no prompt", "json-compact", "paged", {.console = false}, 3, 0, 3, 0, true},
      {"buffered at the limit", "json-compact", "buffered", {.console = true}, 43, 0, 1, 0, true},
      {"buffered past the limit", "json-compact", "buffered", {.console = true}, 44, 0, 1, 0, false},
      {"unbuffered has no limit", "json-compact", "paged", {.console = false}, 100, 0, 100, 0, true},
      {"template ignores buffered mode", "go-template={{range .Items}}{{index .Contexts 0}}[{{end}}", "buffered",
       {.console = false}, 3, 0, 1, 0, true},
  };
  for (const auto& c : cases) {
    PagerRun run = RunPaged(c.output, c.mode, c.term, c.pages);
    EXPECT_EQ(run.result.ok(), c.ok) << c.name;
    ASSERT_FALSE(run.sizes.empty()) << c.name;
    EXPECT_EQ(run.sizes[0], c.size) << c.name;
    EXPECT_EQ(Count(run.out, kPagePrompt), c.prompts) << c.name;
    if (c.output == "json-compact") {
      // Each printed result is an array of contexts arrays: "[[...]]".
      EXPECT_EQ(Count(run.out, "[["), c.arrays) << c.name << "\n" << run.out;
    }
  }
  PagerRun limit = RunPaged("json-compact", "buffered", {}, 44);
  EXPECT_EQ(limit.result.error().message(), "paged buffer limit of 42 pages exceeded, data truncated");
  EXPECT_EQ(Count(limit.out, "\"p"), 43u);
  EXPECT_EQ(limit.sizes.size(), 43u);

  PagerRun tmpl = RunPaged("go-template={{range .Items}}{{index .Contexts 0}};{{end}}", "buffered", {}, 3);
  EXPECT_EQ(tmpl.out, "p0;p1;p2;");
}

TEST(Pager, EmptyPagesAndFailingConsoleQuery) {
  PagerRun first = RunPaged("json", "paged", {}, 1, /*lastEmpty=*/true);
  EXPECT_EQ(first.out, "[]\n");

  PagerRun trailing = RunPaged("json-compact", "paged", {}, 3, /*lastEmpty=*/true);
  EXPECT_EQ(Count(trailing.out, "[["), 2u);
  EXPECT_EQ(Count(trailing.out, "[]"), 0u);

  PagerRun broken = RunPaged("json", "auto", {.console = true, .rowsFail = true}, 3);
  ASSERT_FALSE(broken.result.ok());
  EXPECT_TRUE(broken.sizes.empty());  // nothing fetched
}

TEST(Pager, BulkChunksOnAConsole) {
  struct Case {
    FakeTerm term;
    int items;
    std::size_t results;
    std::size_t prompts;
  } cases[] = {
      {{.console = true, .rows = 12}, 25, 3, 2},  // chunks of 10, 10 and 5
      {{.console = true, .rows = 12}, 0, 1, 0},
      {{.console = true, .rows = 10}, 25, 1, 0},
      {{.console = false}, 25, 1, 0},
  };
  for (const auto& c : cases) {
    std::string out;
    Streams s;
    s.out = [&out](std::string_view t) { out += t; };
    FakeTerm term = c.term;
    s.terminal = term.Make();
    auto p = New("json-compact", "", false, false, "auto", std::move(s));
    Result<void> r = p->BulkPaged<ConfigContexts>([&]() -> Result<std::vector<ConfigContexts>> {
      return std::vector<ConfigContexts>(static_cast<std::size_t>(c.items), ConfigContexts{.Contexts = {"x"}});
    });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Count(out, "\n"), c.results) << c.items;
    EXPECT_EQ(Count(out, kPagePrompt), c.prompts) << c.items;
  }
}

}  // namespace
}  // namespace vexa::printer
