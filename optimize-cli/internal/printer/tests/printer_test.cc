// The printer's formats and text views as golden texts (trailing spaces shown as "~"), over
// in-memory streams and a pretend terminal.
#include <gtest/gtest.h>

#include <sstream>

#include "internal/base/json_fields.h"
#include "internal/base/text.h"
#include "optimize-cli/internal/paging/paging.h"
#include "optimize-cli/internal/printer/printer.h"
#include "optimize-cli/term/term.h"

namespace vexa::optimize::printer {
namespace {

// Trailing spaces of every line made visible.
std::string Shown(const std::string& s) {
  std::string out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    std::string line = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t keep = line.find_last_not_of(' ');
    keep = keep == std::string::npos ? 0 : keep + 1;
    out += line.substr(0, keep) + std::string(line.size() - keep, '~');
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

struct RunRecord {
  std::string id;
  std::string name;
  std::string state;
  int64_t seed = 0;
};
void Describe(json::Fields& f, RunRecord& r) {
  f.Text("id", r.id);
  f.Text("name", r.name, json::Omit::kEmpty);
  f.Text("state", r.state);
  f.Int64("seed", r.seed, json::Omit::kEmpty);
}

struct RunsPage {
  std::vector<RunRecord> runs;
  paging::Page page;
  std::string Raw;
  paging::Page& Paging() { return page; }
};
void Describe(json::Fields& f, RunsPage& p) {
  f.Entries("runs", p.runs);
  f.Embed(p.page);
}

RunsPage SamplePage() {
  RunsPage p;
  p.runs = {{"r1", "first", "READY", 0}, {"r2", "", "FAILED", 0}};
  p.page.Total = 2;
  p.page.Limit = 50;
  return p;
}

class OptimizePrinter : public ::testing::Test {
 protected:
  Printer Make(Format f = Format::kText) {
    Printer p;
    p.Format = f;
    p.Out = &out_;
    p.Err = &err_;
    return p;
  }
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST(OutputFormatParse, AcceptsExactlyFourWords) {
  EXPECT_EQ(*Parse("text"), Format::kText);
  EXPECT_EQ(*Parse("wide"), Format::kWide);
  EXPECT_EQ(*Parse("json"), Format::kJSON);
  EXPECT_EQ(*Parse("json-compact"), Format::kJSONCompact);
  for (const char* w : {"JSON", "", "yaml", "text "}) {
    auto r = Parse(w);
    ASSERT_FALSE(r.ok()) << w;
    EXPECT_EQ(r.error().message(), std::string("unknown output format \"") + w +
                                       "\"; expected text, wide, json or json-compact");
  }
}

TEST_F(OptimizePrinter, StructuredWhenAFormatFieldsOrAQueryAskForIt) {
  Printer p = Make();
  EXPECT_FALSE(p.Structured());
  p.Select.Fields = {"id"};
  EXPECT_TRUE(p.Structured());
  EXPECT_TRUE(Make(Format::kJSONCompact).Structured());
  p = Make(Format::kWide);
  EXPECT_TRUE(p.Wide());
  p.Select.JQ = ".";
  EXPECT_TRUE(p.Structured());
}

TEST(OptimizeTableLayout, ARunsTableOnAHundredColumnTerminalWrapsItsLastColumn) {
  term::isTerminalFd = [](int fd) { return fd == 7; };
  term::terminalSize = [](int, int* c, int* r) {
    *c = 100;
    *r = 30;
    return true;
  };
  term::FdStream tty(7);
  std::ostringstream err;
  Printer p;
  p.Out = &tty;
  p.Err = &err;
  p.Width = term::Width(tty);
  term::isTerminalFd = term::DefaultIsTerminalFd;
  term::terminalSize = term::DefaultTerminalSize;
  ASSERT_EQ(p.Width, 100);

  std::string about;
  for (int i = 0; i < 28; ++i) about += "lorem ";  // 168 columns
  const Table t{"Runs", {"ID", "STATE", "ABOUT"}, {{"run-000001", "RUNNING", about}, {"r2", "", "short"}}};
  ASSERT_TRUE(p.Print(Data{}, t).ok());
  // The title indents by two, so the last column starts at 2 + 12 + 9 = 23; the room is 77,
  // thirteen words.
  const std::string pad23(23, ' ');
  const std::string thirteen = about.substr(0, 13 * 6 - 1);
  EXPECT_EQ(Shown(tty.str()),
            "Runs:\n"
            "  ID          STATE    ABOUT\n"
            "  run-000001  RUNNING  " + thirteen + "\n" +
                pad23 + thirteen + "\n" + pad23 + "lorem lorem\n"
                "  r2                   short\n");
  for (const std::string& line : text::Split(tty.str(), "\n")) EXPECT_LE(width(line), 100);

  // Quiet: only the rows, without indent, never wrapped.
  term::FdStream tty2(7);
  p.Out = &tty2;
  p.Quiet = true;
  ASSERT_TRUE(p.Print(Data{}, t).ok());
  EXPECT_EQ(Shown(tty2.str()), "run-000001  RUNNING  " + about.substr(0, about.size() - 1) +
                                   "\nr2                   short\n");
}

TEST_F(OptimizePrinter, APlainStreamIsNeverWrapped) {
  Printer p = Make();
  const std::string longText(300, 'x');
  ASSERT_TRUE(p.Print(Data{}, Table{"", {"ID", "ABOUT"}, {{"a", longText + " " + longText}}}).ok());
  EXPECT_EQ(out_.str(), "ID  ABOUT\na   " + longText + " " + longText + "\n");
}

TEST_F(OptimizePrinter, WrapsAtTheRoomAfterTheLastColumnStart) {
  Printer p = Make();
  p.Width = 100;
  // Widths 10 and 8: the last column starts at 22 and wraps at 78.
  std::string words;
  for (int i = 0; i < 20; ++i) words += "abcdefg ";
  ASSERT_TRUE(p.Print(Data{}, Table{"", {"ID", "STATE", "ABOUT"},
                                     {{"0123456789", "01234567", words}}})
                  .ok());
  const std::vector<std::string> lines = text::Split(out_.str(), "\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "0123456789  01234567  " + words.substr(0, 8 * 9 - 1));
  EXPECT_EQ(lines[2], std::string(22, ' ') + words.substr(72, 8 * 9 - 1));
  EXPECT_EQ(lines[3], std::string(22, ' ') + "abcdefg abcdefg");
  EXPECT_EQ(lines[4], "");

  // Starting at 77 the room is 23, below 24: the row stays on one line.
  out_.str("");
  ASSERT_TRUE(p.Print(Data{}, Table{"", {std::string(75, 'I'), "ABOUT"}, {{"a", words}}}).ok());
  EXPECT_EQ(text::Split(out_.str(), "\n").size(), 3u);
}

TEST_F(OptimizePrinter, ShortAndLongRowsAndStyledCells) {
  Printer p = Make();
  p.Width = 100;
  const Table t{"", {"A", "B", "C"},
                {{"x"}, {"1", "2", "3", "extra", "more"}, {"\x1b[31mok\x1b[0m", "y", "z"}}};
  ASSERT_TRUE(p.Print(Data{}, t).ok());
  EXPECT_EQ(Shown(out_.str()),
            "A   B  C\n"
            "x\n"
            "1   2  3  extra  more\n"
            "\x1b[31mok\x1b[0m  y  z\n");
}

TEST_F(OptimizePrinter, EmptyTables) {
  Printer p = Make();
  ASSERT_TRUE(p.Print(Data{}, Table{"", {"ID"}, {}, ""}).ok());
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "no matching items\n");

  err_.str("");
  ASSERT_TRUE(p.Print(Data{}, Table{"Runs", {"ID"}, {}, "no runs yet"}).ok());
  EXPECT_EQ(out_.str(), "Runs:\n  no runs yet\n");

  out_.str("");
  p.Quiet = true;
  ASSERT_TRUE(p.Print(Data{}, Table{"Runs", {"ID"}, {}, "no runs yet"}).ok());
  ASSERT_TRUE(p.Print(Data{}, Table{"", {"ID"}, {}, ""}).ok());
  EXPECT_EQ(out_.str() + err_.str(), "");
}

TEST_F(OptimizePrinter, FieldsSectionsTablesAndBlocksUnderQuiet) {
  Printer p = Make();
  p.Quiet = true;
  const Sections secs{{{"One", {{"name", "a"}}}, {"Skipped", {}}, {"Two", {{"longer label", "b"}}}}};
  const Tables tabs{{Table{"", {"X"}, {{"1"}}}, Table{"", {"X"}, {{"2"}}}}};
  const Blocks blocks{{Fields{{{"k", "v"}}}, std::string("plain")}};
  ASSERT_TRUE(p.Print(Data{}, secs).ok());
  ASSERT_TRUE(p.Print(Data{}, tabs).ok());
  ASSERT_TRUE(p.Print(Data{}, blocks).ok());
  EXPECT_EQ(Shown(out_.str()),
            "One\n"
            "  name          a\n"
            "\n"
            "Two\n"
            "  longer label  b\n"
            "1\n"
            "2\n"
            "k  v\n"
            "plain\n");

  out_.str("");
  p.Quiet = false;
  ASSERT_TRUE(p.Print(Data{}, tabs).ok());
  ASSERT_TRUE(p.Print(Data{}, Fields{{{"a", "1"}, {"", ""}, {"long", ""}}}).ok());
  EXPECT_EQ(Shown(out_.str()), "X\n1\n\nX\n2\na     1\n\nlong~~\n");
}

TEST_F(OptimizePrinter, ValueLinesRoom) {
  std::string value;
  for (int i = 0; i < 10; ++i) value += "abcde ";
  value.pop_back();  // 59 columns
  struct Case {
    int width;
    std::vector<std::string> lines;
  };
  const std::string cont(24, ' ');  // 20 + 2 + 2
  const Case cases[] = {
      {60, {"  label" + std::string(17, ' ') + "abcde abcde abcde abcde abcde abcde",
            cont + "abcde abcde abcde abcde"}},
      {40, {"  label" + std::string(17, ' ') + "abcde abcde abcde abcde",
            cont + "abcde abcde abcde abcde", cont + "abcde abcde"}},
      {0, {"  label" + std::string(17, ' ') + value}},
  };
  for (const Case& c : cases) {
    out_.str("");
    Printer p = Make();
    p.Width = c.width;
    ASSERT_TRUE(p.Print(Data{}, Sections{{{"", {{"label" + std::string(15, ' '), value}}}}}).ok());
    std::string want = "\n";
    for (const auto& l : c.lines) want += l + "\n";
    EXPECT_EQ(Shown(out_.str()), Shown(want)) << c.width;
  }
  // Three pieces under a label width of 10 and no indent: the rest start with 12 spaces; a line
  // feed inside a value with no width starts an unindented line.
  out_.str("");
  Printer p = Make();
  p.Width = 36;
  ASSERT_TRUE(p.Print(Data{}, Fields{{{"0123456789", value}}}).ok());
  EXPECT_EQ(out_.str(),
            "0123456789  abcde abcde abcde abcde\n" + std::string(12, ' ') +
                "abcde abcde abcde abcde\n" + std::string(12, ' ') + "abcde abcde\n");
  out_.str("");
  p.Width = 0;
  ASSERT_TRUE(p.Print(Data{}, Fields{{{"k", "a\nb"}}}).ok());
  EXPECT_EQ(out_.str(), "k  a\nb\n");
}

TEST_F(OptimizePrinter, NamedRewritesNotesConfirmationsAndValuesOnly) {
  Printer p = Make();
  p.Named = [](std::string_view s) {
    std::string out(s);
    if (auto i = out.find("vexa-optimize"); i != std::string::npos) out.replace(i, 13, "vexa optimize");
    return out;
  };
  p.Note("run `vexa-optimize %s`", "list");
  ASSERT_TRUE(p.Written(Data{}, "see vexa-optimize help").ok());
  ASSERT_TRUE(p.Print(Data{}, Fields{{{"vexa-optimize", "vexa-optimize x"}}}).ok());
  ASSERT_TRUE(p.Print(Data{}, Table{"", {"A"}, {{"vexa-optimize"}}}).ok());
  EXPECT_EQ(err_.str(), "run `vexa optimize list`\n");
  EXPECT_EQ(out_.str(), "see vexa optimize help\nvexa-optimize  vexa optimize x\nA\nvexa-optimize\n");
}

TEST_F(OptimizePrinter, WrittenAndNoteFollowTheFormatAndQuiet) {
  Printer p = Make(Format::kJSON);
  p.Quiet = true;
  const RunRecord r{"r1", "", "READY", 0};
  ASSERT_TRUE(p.Written(Data::Of(r), "started r1").ok());
  EXPECT_EQ(out_.str(), "{\n  \"id\": \"r1\",\n  \"state\": \"READY\"\n}\n");
  out_.str("");
  p = Make();
  p.Quiet = true;
  ASSERT_TRUE(p.Written(Data::Of(r), "started r1").ok());
  p.Note("quiet");
  EXPECT_EQ(out_.str() + err_.str(), "");
  p = Make(Format::kJSON);
  p.Note("%d runs", 2);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "2 runs\n");
}

TEST_F(OptimizePrinter, NoViewPrintsTheDataInItsOwnOrder) {
  Printer p = Make();
  const RunRecord r{"r<1>", "", "READY", 12};
  ASSERT_TRUE(p.Print(Data::Of(r)).ok());
  EXPECT_EQ(out_.str(), "{\n  \"id\": \"r\\u003c1\\u003e\",\n  \"state\": \"READY\",\n  \"seed\": 12\n}\n");
}

TEST_F(OptimizePrinter, JsonFormatsSortKeysAndKeepDigits) {
  json::Any v = *json::ParseAny(R"({"b": 12345678901234567890, "a": [0.10, "x\u2028"]})");
  Printer p = Make(Format::kJSONCompact);
  ASSERT_TRUE(p.Print(Data::Json(v)).ok());
  EXPECT_EQ(out_.str(), "{\"a\":[0.10,\"x\\u2028\"],\"b\":12345678901234567890}\n");
}

TEST_F(OptimizePrinter, FieldSelectionOnARunsPage) {
  RunsPage page = SamplePage();
  Printer p = Make();
  p.Select.Fields = {"id"};
  p.Select.Offered = FieldNames<RunsPage>();
  p.Select.Entries = "runs";
  ASSERT_TRUE(p.Print(Data::Of(page), Table{"Runs", {}, {}}).ok());
  EXPECT_EQ(out_.str(),
            "{\n"
            "  \"hasMore\": false,\n"
            "  \"limit\": 50,\n"
            "  \"offset\": 0,\n"
            "  \"runs\": [\n"
            "    {\n"
            "      \"id\": \"r1\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"r2\"\n"
            "    }\n"
            "  ],\n"
            "  \"total\": 2\n"
            "}\n");

  out_.str("");
  p.Format = Format::kJSONCompact;
  p.Select.Fields = {"name", "id"};
  ASSERT_TRUE(p.Print(Data::Of(page)).ok());
  // r2 lacks the name it omitted as empty; the type offers it, so it is null.
  EXPECT_EQ(out_.str(),
            "{\"hasMore\":false,\"limit\":50,\"offset\":0,\"runs\":[{\"id\":\"r1\",\"name\":"
            "\"first\"},{\"id\":\"r2\",\"name\":null}],\"total\":2}\n");

  out_.str("");
  p.Select.Fields = {"id", "stat"};
  auto r = p.Print(Data::Of(page));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "unknown field \"stat\"; known fields are id, name, seed, state");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(OptimizePrinter, JqQueries) {
  RunsPage page = SamplePage();
  page.runs[0].seed = 7;
  Printer p = Make();
  p.Select.JQ = ".runs[].id";
  ASSERT_TRUE(p.Print(Data::Of(page)).ok());
  EXPECT_EQ(out_.str(), "r1\nr2\n");

  out_.str("");
  p.Select.JQ = ".runs[0] | {id, seed}";
  ASSERT_TRUE(p.Print(Data::Of(page)).ok());
  EXPECT_EQ(out_.str(), "{\n  \"id\": \"r1\",\n  \"seed\": 7\n}\n");

  for (const char* q : {".runs[", "error(\"boom\")", ".runs[] | (.id, error(\"late\"))"}) {
    out_.str("");
    p.Select.JQ = q;
    auto r = p.Print(Data::Of(page));
    ASSERT_FALSE(r.ok()) << q;
    EXPECT_EQ(out_.str(), "") << q;
  }
  p.Select.JQ = ".runs[";
  EXPECT_EQ(p.Print(Data::Of(page)).error().message().rfind("invalid --jq query: ", 0), 0u);
  p.Select.JQ = ".runs[] | (.id, error(\"late\"))";
  EXPECT_EQ(p.Print(Data::Of(page)).error().message(), "--jq query failed: late");

  p.Select.JQ = "empty";
  ASSERT_TRUE(p.Print(Data::Of(page)).ok());
  EXPECT_EQ(out_.str(), "");
}

TEST_F(OptimizePrinter, AFailedWriteIsReported) {
  Printer p = Make();
  out_.setstate(std::ios::badbit);
  EXPECT_FALSE(p.Print(Data{}, Table{"", {"A"}, {{"1"}}}).ok());
  EXPECT_FALSE(p.Print(Data{}, std::string("x")).ok());
  p.Format = Format::kJSON;
  EXPECT_FALSE(p.Print(Data::Json(json::Any::Bool(true))).ok());
}

TEST_F(OptimizePrinter, ServiceTextsAreScrubbedInEveryTextView) {
  Printer p = Make();
  const std::string evil = "x\x1b]0;pwned\x07\r";
  const std::string safe = "x\xEF\xBF\xBD]0;pwned\xEF\xBF\xBD\xEF\xBF\xBD";
  ASSERT_TRUE(p.Print(Data{}, Table{evil, {"A"}, {{evil}}}).ok());
  ASSERT_TRUE(p.Print(Data{}, Sections{{{evil, {{evil, evil}}}}}).ok());
  ASSERT_TRUE(p.Print(Data{}, evil).ok());
  ASSERT_TRUE(p.Written(Data{}, evil).ok());
  p.Note("%s", evil);
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(out_.str().find('\r'), std::string::npos);
  EXPECT_EQ(out_.str(), safe + ":\n  A\n  " + safe + "\n" + safe + "\n  " + safe + "  " + safe + "\n" +
                            safe + "\n" + safe + "\n");
  EXPECT_EQ(err_.str(), safe + "\n");
  // JSON escapes the controls instead.
  out_.str("");
  p.Format = Format::kJSONCompact;
  ASSERT_TRUE(p.Print(Data::Of(evil)).ok());
  EXPECT_EQ(out_.str(), "\"x\\u001b]0;pwned\\u0007\\r\"\n");
}

}  // namespace
}  // namespace vexa::optimize::printer
