#include "optimize-cli/internal/command/listing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/base/format.h"
#include "optimize-cli/internal/command/listflags.h"
#include "optimize-cli/internal/confirm/confirm.h"
#include "optimize-cli/internal/registry/registry.h"
#include "optimize-cli/internal/trainer/trainer.h"
#include "test/support/env.h"

namespace vexa::optimize::command {
namespace {

struct Run {
  std::string id;
};
struct RunsPage {
  std::vector<Run> runs;
  paging::Page page;
  std::string Raw;
  paging::Page& Paging() { return page; }
};

// A list held in memory and served a page at a time, with switches for the ways services
// misbehave.
struct FakeList {
  int64_t total = 340;
  bool endless = false;
  bool grows = false;          // one more entry from the second request on
  bool repeats = false;        // every later page starts with the previous page's last entry
  bool no_next = false;        // hasMore without nextOffset
  bool no_total = false;       // answers without "total"
  std::optional<int64_t> refuse_from;
  bool refuse_by_registry = false;
  std::vector<std::pair<int64_t, int64_t>> calls;

  Result<RunsPage> Fetch(int64_t offset, int64_t limit) {
    calls.emplace_back(offset, limit);
    if (refuse_from && offset >= *refuse_from) {
      if (refuse_by_registry) {
        registry::APIError e;
        e.Status = 400;
        e.Message = "page too far";
        return registry::MakeAPIError(std::move(e));
      }
      trainer::APIError e;
      e.Status = 400;
      e.Message = "page too far";
      return trainer::MakeAPIError(std::move(e));
    }
    const int64_t size = endless ? (int64_t{1} << 40) : total + (grows && calls.size() > 1 ? 1 : 0);
    RunsPage p;
    const int64_t from = repeats && offset > 0 ? offset - 1 : offset;
    const int64_t end = std::min(offset + limit, size);
    std::string rows;
    for (int64_t i = from; i < end; ++i) {
      p.runs.push_back({Sprintf("r%05d", i)});
      rows += Sprintf("%s{\"runId\":\"r%05d\"}", rows.empty() ? "" : ",", i);
    }
    p.page.Total = size;
    p.page.Offset = offset;
    p.page.Limit = limit;
    p.page.HasMore = end < size;
    if (p.page.HasMore && !no_next) p.page.NextOffset = end;
    p.page.Answered = !no_total;
    p.Raw = Sprintf("{\"runs\":[%s],\"kind\":\"<runs>\"", rows);
    if (!no_total) p.Raw += Sprintf(",\"total\":%d", size);
    p.Raw += "}";
    return p;
  }
};

struct Harness {
  FakeList list;
  std::ostringstream out, err, cmd_err;
  std::istringstream in;
  Env env{Hooks{}};
  int64_t offset = 0, limit = 0;
  std::vector<size_t> printed;
  std::vector<int> widths;
  std::string last_raw;

  Harness() {
    env.Print.Out = &out;
    env.Print.Err = &err;
    env.PageMode = "auto";
  }
  void Terminal(int rows, std::string input) {
    env.Rows = rows;
    env.InTerminal = true;
    in.str(std::move(input));
  }

  Result<void> Run(std::vector<std::string> args) {
    cli::Command cmd(cli::CommandSpec{.use = "list"});
    PageFlagsWith(cmd, &offset, &limit, kLimitHelp);
    ListPages<RunsPage, command::Run> steps{
        .noun = "runs",
        .fetch = [this](int64_t o, int64_t l) { return list.Fetch(o, l); },
        .entries = [](RunsPage& p) -> std::vector<command::Run>& { return p.runs; },
        .key = [](const command::Run& r) { return r.id; },
        .print =
            [this](RunsPage& p) -> Result<void> {
              printed.push_back(p.runs.size());
              widths.push_back(env.Print.Width);
              last_raw = p.Raw;
              out << "printed " << p.runs.size() << "\n";
              return {};
            },
        .raw = [](RunsPage& p) -> std::string& { return p.Raw; },
        .rawEntries = "runs"};
    cmd.run = [&](cli::Command& c, const cli::Args&) {
      return PagedList(env, c, offset, limit, steps);
    };
    cmd.silence_errors = true;
    cmd.silence_usage = true;
    cmd.SetArgs(std::move(args));
    cmd.SetIn(in);
    cmd.SetOut(out);
    cmd.SetErr(cmd_err);
    return cmd.ExecuteC().result;
  }
  std::vector<std::pair<int64_t, int64_t>> Calls(int64_t from, int n, int64_t size) const {
    std::vector<std::pair<int64_t, int64_t>> want;
    for (int i = 0; i < n; ++i) want.emplace_back(from + i * size, size);
    return want;
  }
};

std::string ErrorText(const Result<void>& r) { return r.ok() ? "" : r.error().message(); }

TEST(OptimizeListing, ToAPlainStreamReadsEveryPageAndPrintsOnce) {
  Harness h;
  ASSERT_TRUE(h.Run({}).ok());
  EXPECT_EQ(h.list.calls, h.Calls(0, 4, 100));
  EXPECT_EQ(h.printed, std::vector<size_t>{340});
  EXPECT_EQ(h.err.str(), "1 to 340 of 340 runs.\n");
  EXPECT_EQ(h.out.str(), "printed 340\n");
}

TEST(OptimizeListing, OffsetAloneListsOnePageOfFifty) {
  Harness h;
  ASSERT_TRUE(h.Run({"--offset", "100"}).ok());
  EXPECT_EQ(h.list.calls, h.Calls(100, 1, 50));
  EXPECT_EQ(h.err.str(),
            "101 to 150 of 340 runs.\nMore runs remain. Use --offset 150 for the next page.\n");
  Harness zero;
  ASSERT_TRUE(zero.Run({"--limit", "0"}).ok());
  EXPECT_EQ(zero.list.calls, zero.Calls(0, 1, 50));
}

TEST(OptimizeListing, TerminalTurnsPagesUntilTheInputEnds) {
  Harness h;
  h.env.Print.Width = 120;
  h.Terminal(30, "\n");
  ASSERT_TRUE(h.Run({}).ok());
  EXPECT_EQ(h.list.calls, h.Calls(0, 2, 27));
  EXPECT_EQ(h.out.str(),
            "printed 27\nPress enter for next page...printed 27\nPress enter for next page...\n");
  EXPECT_EQ(h.err.str(),
            "1 to 27 of 340 runs.\n28 to 54 of 340 runs.\n"
            "More runs remain. Use --offset 54 for the next page.\n");
  EXPECT_EQ(h.widths, (std::vector<int>{0, 0}));
  EXPECT_EQ(h.env.Print.Width, 120);
}

TEST(OptimizeListing, ALastLineWithoutItsLineFeedEndsTheInput) {
  Harness h;
  h.Terminal(30, "\nmore");
  ASSERT_TRUE(h.Run({}).ok());
  EXPECT_EQ(h.list.calls.size(), 2u);
}

TEST(OptimizeListing, PageSizesFollowTheModeAndTheTerminal) {
  struct Case {
    std::string mode;
    int rows;
    bool disabled;
    int64_t want;  // 0: buffered
  } cases[] = {
      {"auto", 30, false, 27}, {"auto", 11, false, 8},   {"auto", 8, false, 50},
      {"auto", 200, false, 100}, {"auto", 30, true, 0},  {"auto", 0, false, 0},
      {"paged", 0, false, 50},  {"buffered", 30, false, 0}, {"Paged", 30, false, 27},
  };
  for (const auto& c : cases) {
    Env env{Hooks{}};
    env.PageMode = c.mode;
    env.Rows = c.rows;
    env.InTerminal = true;
    env.Confirm.Disabled = c.disabled;
    EXPECT_EQ(TurnedPageSize(env), c.want) << c.mode << " " << c.rows;
  }
}

TEST(OptimizeListing, PromptsDisabledThroughTheEnvironmentReadTheWholeList) {
  testsupport::ScopedEnv off("VEXA_DISABLE_PROMPTS", "true");
  Harness h;
  h.Terminal(30, "");
  h.env.Confirm.Disabled = confirm::PromptsDisabled(false);
  ASSERT_TRUE(h.Run({}).ok());
  EXPECT_EQ(h.list.calls, h.Calls(0, 4, 100));
}

TEST(OptimizeListing, AListThatNeverEndsStopsAfterFortyTwoPages) {
  Harness buffered;
  buffered.list.endless = true;
  auto r = buffered.Run({});
  EXPECT_EQ(ErrorText(r),
            "stopped after 42 pages, so the output is cut short at 4200 runs; narrow the list, or "
            "read on with --offset 4200");
  EXPECT_EQ(buffered.list.calls.size(), 42u);
  EXPECT_EQ(buffered.printed, std::vector<size_t>{4200});
  EXPECT_EQ(buffered.err.str(), Sprintf("1 to 4200 of %d runs.\nMore runs remain. Use --offset "
                                        "4200 for the next page.\n",
                                        int64_t{1} << 40));

  Harness paged;
  paged.list.endless = true;
  paged.env.PageMode = "paged";
  r = paged.Run({});
  EXPECT_EQ(ErrorText(r),
            "stopped after 42 pages, so the output is cut short at 2100 runs; narrow the list, or "
            "read on with --offset 2100");
  EXPECT_EQ(paged.list.calls, paged.Calls(0, 42, 50));
  EXPECT_EQ(paged.printed.size(), 42u);
  EXPECT_NE(paged.err.str().find("2051 to 2100 of"), std::string::npos);
  EXPECT_TRUE(paged.err.str().ends_with("More runs remain. Use --offset 2100 for the next page.\n"));
  EXPECT_EQ(paged.out.str().find("Press enter"), std::string::npos);
}

TEST(OptimizeListing, ARefusedLaterPageKeepsWhatWasGathered) {
  for (bool by_registry : {false, true}) {
    Harness h;
    h.list.refuse_from = 200;
    h.list.refuse_by_registry = by_registry;
    auto r = h.Run({});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(ErrorText(r).starts_with(
        "the output is cut short at 200 runs, as the service lists no more of them in one read: "))
        << ErrorText(r);
    EXPECT_TRUE(RefusedPage(r.error()));
    EXPECT_EQ(h.printed, std::vector<size_t>{200});
    EXPECT_EQ(h.err.str(), "1 to 200 of 340 runs.\nMore runs remain. Use --offset 200 for the next page.\n");
  }
  Harness first;
  first.list.refuse_from = 0;
  auto r = first.Run({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), first.list.Fetch(0, 100).error().message());
  EXPECT_TRUE(first.printed.empty());

  Harness turned;
  turned.list.refuse_from = 27;
  turned.Terminal(30, "\n\n");
  r = turned.Run({});
  EXPECT_TRUE(ErrorText(r).starts_with("the output is cut short at 27 runs,")) << ErrorText(r);
  EXPECT_EQ(turned.printed, std::vector<size_t>{27});
}

TEST(OptimizeListing, OnlyTheServicesOwnErrorsAreRefusedPages) {
  EXPECT_FALSE(RefusedPage(Error("bad request").WithStatus(400)));
  trainer::APIError e;
  e.Status = 404;
  EXPECT_FALSE(RefusedPage(trainer::MakeAPIError(e)));
  e.Status = 400;
  EXPECT_TRUE(RefusedPage(Wrap(trainer::MakeAPIError(e), "listing runs")));
}

TEST(OptimizeListing, BufferedDropsRepeatsAndJoinsTheRawPages) {
  Harness h;
  h.list.total = 150;
  h.list.repeats = true;
  h.env.Print.Format = printer::Format::kJSON;
  ASSERT_TRUE(h.Run({}).ok());
  EXPECT_EQ(h.printed, std::vector<size_t>{150});
  EXPECT_EQ(h.err.str(), "");  // no footer beside JSON
  auto joined = json::ParseAny(h.last_raw);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined->Find("runs")->items.size(), 150u);
  EXPECT_EQ(joined->Find("kind")->text, "<runs>");
  EXPECT_EQ(joined->Find("limit")->text, "150");
  EXPECT_EQ(h.env.Print.Select.Entries, "runs");
}

TEST(OptimizeListing, AListThatGrowsWarnsFirstAndCountsTheLastTotal) {
  Harness h;
  h.list.grows = true;
  h.env.Print.Quiet = true;
  ASSERT_TRUE(h.Run({}).ok());
  EXPECT_EQ(h.err.str(),
            "Warning: the list changed while it was read: it held 340 runs at the first page and "
            "341 at the last.\n");
  EXPECT_EQ(h.printed, std::vector<size_t>{341});
}

TEST(OptimizeListing, PagesWithoutNextOffsetOrTotal) {
  Harness h;
  h.list.no_next = true;
  ASSERT_TRUE(h.Run({}).ok());
  EXPECT_EQ(h.list.calls.size(), 1u);
  EXPECT_EQ(h.err.str(), "1 to 100 of 340 runs.\n");

  Harness bare;
  bare.list.no_total = true;
  bare.list.total = 3;
  ASSERT_TRUE(bare.Run({}).ok());
  // The first page's own paging members stay; only its entries are replaced.
  EXPECT_EQ(bare.last_raw,
            "{\"kind\":\"\\u003cruns\\u003e\",\"runs\":[{\"runId\":\"r00000\"},{\"runId\":"
            "\"r00001\"},{\"runId\":\"r00002\"}]}");
}

TEST(OptimizeListing, JoinRawKeepsMarkedRowsAndRewritesTheEnvelope) {
  paging::Page env{.Total = 4, .Offset = 0, .Limit = 3, .HasMore = false, .Answered = true};
  auto joined = JoinRaw({R"({"runId":"p","runs":[{"b":1,"a":2},{"x":1}],"total":4,"nextOffset":2})",
                         R"({"runs":[{"x":1},{"y":"a&b"}],"total":4})"},
                        {{true, true}, {false}}, "runs", env);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined,
            R"({"hasMore":false,"limit":3,"offset":0,"runId":"p","runs":[{"a":2,"b":1},{"x":1},)"
            R"({"y":"a\u0026b"}],"total":4})");
  auto none = JoinRaw({"null"}, {{}}, "runs", paging::Page{});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, R"({"hasMore":false,"limit":0,"offset":0,"runs":[],"total":0})");
  auto bad = JoinRaw({R"({"runs":{}})"}, {{}}, "runs", env);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("reading a page of the list: reading the runs: "));
}

}  // namespace
}  // namespace vexa::optimize::command
