// The store reader over a store held in memory that counts its reads: query checks, bounded
// scans and their continuation windows, pages, caching per listing state and the answers of
// the trace list and single traces.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/companion/traces/internal.h"
#include "internal/companion/traces/spans/tests/span_fixtures.h"
#include "nlohmann/json.hpp"

namespace vexa::companion::traces::detail {
namespace {

using spanstest::Msg;
using spanstest::S;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

system_clock::time_point At(int64_t ns) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(nanoseconds(ns)));
}

// Traces newest first; its cursors are "c<index>" of the next trace to give.
class MemoryStore : public Store {
 public:
  struct Held {
    StoredTrace listed;
    std::shared_ptr<const OtlpTraces> data;  // null: gone since it was listed
  };
  std::vector<Held> held;
  std::atomic<int> trace_reads{0};
  std::atomic<int> list_calls{0};
  std::optional<Error> fail;

  void Add(const std::string& id, int64_t at, std::vector<S> spans, const std::string& service = "shop") {
    auto data = std::make_shared<OtlpTraces>(Msg(spans, service));
    held.push_back({{id, At(at), static_cast<int64_t>(spans.size())}, data});
  }

  Result<Listing> Traces(const std::map<std::string, std::string>& filters, const Page& page) override {
    ++list_calls;
    if (fail) return *fail;
    size_t from = 0;
    if (!page.Cursor.empty()) {
      if (page.Cursor[0] != 'c') return Error("the cursor is not one the trace store gave");
      from = std::stoul(page.Cursor.substr(1));
    }
    Listing out;
    size_t limit = page.Limit <= 0 ? 100 : static_cast<size_t>(page.Limit);
    for (size_t i = from; i < held.size(); ++i) {
      const Held& h = held[i];
      if (page.From != system_clock::time_point{} && h.listed.At < page.From) continue;
      if (page.To != system_clock::time_point{} && !(h.listed.At < page.To)) continue;
      if (!filters.empty() && !Matches(h, filters)) continue;
      if (out.traces.size() == limit) {
        out.next = "c" + std::to_string(i);
        break;
      }
      out.traces.push_back(h.listed);
    }
    return out;
  }

  Result<std::shared_ptr<const OtlpTraces>> Trace(const std::string& id) override {
    ++trace_reads;
    if (fail) return *fail;
    for (const auto& h : held) {
      if (h.listed.ID == id) return h.data;
    }
    return std::shared_ptr<const OtlpTraces>();
  }

 private:
  static bool Matches(const Held& h, const std::map<std::string, std::string>& filters) {
    if (!h.data) return false;
    for (const auto& [k, v] : filters) {
      bool found = false;
      for (const auto& rs : h.data->resource_spans()) {
        for (const auto& kv : rs.resource().attributes()) found = found || (kv.key() == k && kv.value().string_value() == v);
        for (const auto& ss : rs.scope_spans()) {
          for (const auto& sp : ss.spans()) {
            for (const auto& kv : sp.attributes()) found = found || (kv.key() == k && kv.value().string_value() == v);
          }
        }
      }
      if (!found) return false;
    }
    return true;
  }
};

url::Values Q(std::initializer_list<std::pair<const std::string, std::string>> pairs) { return url::Values(pairs); }

struct Answer {
  int status;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

Answer Get(StoreReads& reads, const std::string& path, const std::string& query = "",
           const std::string& method = "GET") {
  httpx::Recorder w;
  httpx::Request r;
  r.method = method;
  r.path = path;
  r.raw_path = path;
  r.raw_query = query;
  reads.ServeHTTP(w, r);
  return {w.status(), w.body()};
}

std::string ErrorText(const Error& e) { return Sprintf("%d %s", StatusCodeOf(e, 0), e.message()); }

TEST(StoreQueries, PeriodLimitAndCursor) {
  struct PeriodCase {
    url::Values q;
    std::string refusal;
  } periods[] = {
      {Q({{"from", "2025-01-01T00:00:00Z"}}), ""},
      {Q({{"to", "2025-01-01T00:00:00.5+01:00"}}), ""},
      {Q({{"from", "2025-01-01T00:00:00Z"}, {"to", "2025-01-01T00:00:00Z"}}), "400 from must be before to"},
      {Q({{"from", "yesterday"}, {"to", "nope"}}), "400 from must be an RFC 3339 time, not 'yesterday'"},
      {Q({{"to", "2025-13-01T00:00:00Z"}}), "400 to must be an RFC 3339 time, not '2025-13-01T00:00:00Z'"},
  };
  for (const auto& c : periods) {
    auto p = StoreReads::PeriodOf(c.q);
    EXPECT_EQ(p.ok() ? "" : ErrorText(p.error()), c.refusal);
  }
  struct LimitCase {
    std::string v;
    int64_t want;  // 0: refused
  } limits[] = {{"", 50}, {"+7", 7}, {"1000", 1000}, {"0", 0}, {"-3", 0}, {"1.5", 0}, {"x", 0}};
  for (const auto& c : limits) {
    auto l = StoreReads::LimitOf(Q({{"limit", c.v}}));
    if (c.want == 0) {
      ASSERT_FALSE(l.ok()) << c.v;
      EXPECT_EQ(ErrorText(l.error()), "400 limit must be a whole number from 1, not '" + c.v + "'");
    } else {
      EXPECT_EQ(l.value(), c.want) << c.v;
    }
  }
  std::string token = Token(Window{"c7", 3});
  auto ok = StoreReads::CursorOf(Q({{"cursor", "s:5:" + token}}));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->offset, 5);
  EXPECT_EQ(ok->window, (Window{"c7", 3}));
  EXPECT_EQ(ok->String(), "s:5:" + token);
  EXPECT_TRUE(StoreReads::CursorOf(Q({{"cursor", "s:0"}}))->window.zero());
  EXPECT_EQ(StoreReads::CursorOf(Q({{"cursor", "s:5"}}))->offset, 5);
  // A token whose cursor holds ":" keeps it.
  EXPECT_EQ(StoreReads::CursorOf(Q({{"cursor", "s:1:" + Token(Window{"a:b", 0})}}))->window.cursor, "a:b");
  for (std::string bad : std::vector<std::string>{"s:-1", "s:", "s:5:", "x:5", "k:1:a", "s:5:%%%",
                                                  "s:5:" + EncodeBase64URL("-1:c"), "s"}) {
    auto c = StoreReads::CursorOf(Q({{"cursor", bad}}));
    ASSERT_FALSE(c.ok()) << bad;
    EXPECT_EQ(ErrorText(c.error()), "400 cursor '" + bad + "' is not one this list gave");
  }
  auto attrs = StoreReads::StoreAttributes(Q({{"service", "a"}, {"service", ""}, {"session", "c1"}}));
  EXPECT_EQ(attrs, (std::map<std::string, std::string>{{"gen_ai.conversation.id", "c1"}, {"service.name", "a"}}));
  EXPECT_TRUE(StoreReads::StoreAttributes(Q({{"service", "a"}, {"service", "b"}})).empty());
}

// `n` traces of one span each, the newest first.
std::shared_ptr<MemoryStore> Filled(int n) {
  auto store = std::make_shared<MemoryStore>();
  for (int i = 0; i < n; ++i) {
    int64_t at = int64_t{1'000'000'000'000} - i;
    store->Add(Sprintf("t%05d", i), at, {{.id = 1, .start = at - 10, .end = at}});
  }
  return store;
}

TEST(StoreScan, KeepsTwoThousandAndContinuesWhereItStopped) {
  auto exact = Filled(2000);
  StoreReads reads(exact);
  auto all = reads.Scan({}, Period{}, Window{});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->facts.size(), 2000u);
  EXPECT_FALSE(all->next.has_value());
  EXPECT_EQ(exact->list_calls, 2);

  auto more = Filled(2001);
  StoreReads reads2(more);
  auto cut = reads2.Scan({}, Period{}, Window{});
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->facts.size(), 2000u);
  EXPECT_EQ(cut->next, (Window{"c2000", 0}));
  auto rest = reads2.Scan({}, Period{}, *cut->next);
  ASSERT_TRUE(rest.ok());
  ASSERT_EQ(rest->facts.size(), 1u);
  EXPECT_EQ(rest->facts[0]->summary.TraceID, "t02000");
}

TEST(StoreScan, StopsBeforeTheByteBudgetButAlwaysTakesTheFirstTrace) {
  const int64_t saved = max_remembered_bytes.load();
  auto store = Filled(800);
  {
    // Every facts record here is estimated at 2048 bytes: the 700th would pass the budget.
    max_remembered_bytes = 2048 * 699 + 100;
    StoreReads reads(store);
    auto scan = reads.Scan({}, Period{}, Window{});
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(scan->facts.size(), 699u);
    EXPECT_EQ(scan->next, (Window{"", 699}));
    auto next = reads.Scan({}, Period{}, *scan->next);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->facts.front()->summary.TraceID, "t00699");
  }
  {
    max_remembered_bytes = 100;
    StoreReads reads(store);
    auto scan = reads.Scan({}, Period{}, Window{});
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(scan->facts.size(), 1u);
    EXPECT_EQ(scan->next, (Window{"", 1}));
  }
  max_remembered_bytes = saved;
}

TEST(StoreScan, SkipsTracesGoneSinceTheyWereListedAndDerivesEachStateOnce) {
  auto store = Filled(5);
  store->held[1].data = nullptr;
  StoreReads reads(store);
  auto first = reads.Scan({}, Period{}, Window{});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->facts.size(), 4u);
  EXPECT_EQ(store->trace_reads, 5);
}

TEST(StoreScan, AListingOfUnchangedTracesReadsNoTraceTheSecondTime) {
  auto store = Filled(3);
  StoreReads reads(store);
  EXPECT_EQ(Get(reads, "/traces").status, 200);
  EXPECT_EQ(store->trace_reads, 3);
  EXPECT_EQ(Get(reads, "/traces").status, 200);
  EXPECT_EQ(store->trace_reads, 3);
  // A trace that gained a span is read again, and only that one.
  store->held[0].listed.Spans = 2;
  EXPECT_EQ(Get(reads, "/traces").status, 200);
  EXPECT_EQ(store->trace_reads, 4);
  // Turns too are derived once per listing state.
  auto f = reads.FactsOf(store->held[2].listed);
  ASSERT_TRUE(f.ok() && *f);
  int before = store->trace_reads;
  ASSERT_TRUE(reads.TurnOf(**f).ok());
  ASSERT_TRUE(reads.TurnOf(**f).ok());
  EXPECT_EQ(store->trace_reads, before + 1);
}

TEST(StorePage, CutsRowsAndNamesTheNextPage) {
  Scanned s;
  PageCut cut = StoreReads::PageOf(s, 120, 100, 50);
  EXPECT_EQ(cut.start, 100u);
  EXPECT_EQ(cut.end, 120u);
  EXPECT_FALSE(cut.header.Next.has_value());
  EXPECT_FALSE(cut.header.TotalIsLowerBound);
  s.next = Window{"c9", 2};
  s.facts.resize(7);
  cut = StoreReads::PageOf(s, 120, 100, 50);
  EXPECT_EQ(cut.header.Next, "s:0:" + Token(Window{"c9", 2}));
  EXPECT_TRUE(cut.header.TotalIsLowerBound);
  EXPECT_EQ(cut.header.SortedWithin, 7);
  cut = StoreReads::PageOf(s, 120, 10, INT64_MAX);
  EXPECT_EQ(cut.end, 120u);
  s = Scanned{};
  s.window = Window{"c3", 0};
  cut = StoreReads::PageOf(s, 120, 0, 50);
  EXPECT_EQ(cut.header.Next, "s:50:" + Token(Window{"c3", 0}));
  EXPECT_TRUE(cut.header.TotalIsLowerBound);
  cut = StoreReads::PageOf(s, 5, 9, 50);
  EXPECT_EQ(cut.start, 5u);
  EXPECT_EQ(cut.end, 5u);
}

TEST(StoreTraceList, FiltersOrdersAndPages) {
  auto store = std::make_shared<MemoryStore>();
  store->Add("b", 300, {{.id = 1, .start = 100, .end = 300, .attrs = {{"gen_ai.agent.id", "planner"}}}});
  store->Add("a", 200, {{.id = 1, .start = 100, .end = 200, .attrs = {{"enduser.id", "ann"}}}}, "cart");
  store->Add("c", 100, {{.id = 1, .start = 50, .end = 100, .error = true}});
  StoreReads reads(store);
  auto all = Get(reads, "/traces").json();
  ASSERT_EQ(all["traces"].size(), 3u);
  // Equal starts by id; the later start first.
  EXPECT_EQ(all["traces"][0]["traceId"], "a");
  EXPECT_EQ(all["traces"][1]["traceId"], "b");
  EXPECT_EQ(all["traces"][2]["traceId"], "c");
  EXPECT_EQ(all["total"], 3);
  EXPECT_FALSE(all.contains("next"));
  EXPECT_FALSE(all.contains("totalIsLowerBound"));
  struct Case {
    std::string query;
    std::vector<std::string> ids;
    int total;
  } cases[] = {
      {"service=cart&service=shop&status=ok", {"a", "b"}, 2},
      {"agent=planner", {"b"}, 1},
      {"caller=ann", {"a"}, 1},
      {"status=error", {"c"}, 1},
      {"capture=gateway", {}, 0},
      {"offset=-5&limit=abc", {"a", "b", "c"}, 3},
      {"offset=1&limit=1", {"b"}, 3},
      {"offset=99", {}, 3},
      {"limit=0", {"a", "b", "c"}, 3},
  };
  for (const auto& c : cases) {
    auto page = Get(reads, "/traces", c.query).json();
    std::vector<std::string> ids;
    for (const auto& t : page["traces"]) ids.push_back(t["traceId"]);
    EXPECT_EQ(ids, c.ids) << c.query;
    EXPECT_EQ(page["total"], c.total) << c.query;
  }
  auto next = Get(reads, "/traces", "limit=2").json();
  ASSERT_EQ(next["next"], "s:2");
  auto second = Get(reads, "/traces", "limit=2&cursor=s:2").json();
  ASSERT_EQ(second["traces"].size(), 1u);
  EXPECT_EQ(second["traces"][0]["traceId"], "c");
  EXPECT_EQ(Get(reads, "/traces", "props=x").body,
            "{\"traces\":[],\"total\":0,\"reason\":\"The console's trace store answers no query over the "
            "agents' properties.\"}");
  EXPECT_EQ(Get(reads, "/traces", "cursor=k:5:a").body,
            "{\"error\":\"cursor 'k:5:a' is not one this list gave\"}\n");
}

TEST(StoreTraceList, AnEmptyStoreAndAClosedOne) {
  auto store = std::make_shared<MemoryStore>();
  StoreReads reads(store);
  auto empty = Get(reads, "/traces");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "{\"traces\":[],\"total\":0}");
  store->fail = Error(kErrNotOpen);
  auto closed = Get(reads, "/traces");
  EXPECT_EQ(closed.status, 503);
  EXPECT_EQ(closed.body,
            "{\"error\":\"The console server's trace store is not open, so there are no traces to read.\"}\n");
  // The query is checked first.
  EXPECT_EQ(Get(reads, "/traces", "from=x").status, 400);
  EXPECT_EQ(Get(reads, "/traces/abc").status, 503);
  store->fail = Error("disk on fire");
  EXPECT_EQ(Get(reads, "/traces").body, "{\"error\":\"the console's trace store could not be read: disk on fire\"}\n");
  EXPECT_EQ(Get(reads, "/traces/abc").body,
            "{\"error\":\"the console's trace store could not read trace abc: disk on fire\"}\n");
  EXPECT_EQ(Get(reads, "/traces/abc").status, 502);
}

TEST(StoreTrace, OneTraceWithSummaryAndSpans) {
  auto store = std::make_shared<MemoryStore>();
  store->Add("t1", 300, {{.id = 2, .parent = 1, .name = "child", .start = 200, .end = 300},
                         {.id = 1, .name = "root", .start = 100, .end = 250}});
  StoreReads reads(store);
  auto one = Get(reads, "/traces/t1");
  ASSERT_EQ(one.status, 200) << one.body;
  auto j = one.json();
  EXPECT_EQ(j["summary"]["traceId"], "t1");
  EXPECT_EQ(j["summary"]["entry"], "root");
  EXPECT_EQ(j["summary"]["spanCount"], 2);
  ASSERT_EQ(j["spans"].size(), 2u);
  EXPECT_EQ(j["spans"][0]["name"], "root");
  EXPECT_EQ(one.body.back(), '}');  // no line end after an answer
  EXPECT_EQ(Get(reads, "/traces/a.b").body, "{\"error\":\"no trace 'a.b'\"}\n");
  EXPECT_EQ(Get(reads, "/traces/zz").body,
            "{\"error\":\"no trace 'zz': the console's trace store does not hold it\"}\n");
  EXPECT_EQ(Get(reads, "/traces/t1", "", "POST").body, "{\"error\":\"not found\"}\n");
  EXPECT_EQ(Get(reads, "/flows").body, "{\"error\":\"not found\"}\n");
  EXPECT_EQ(Get(reads, "/conversations/x/map").status, 404);
}

}  // namespace
}  // namespace vexa::companion::traces::detail
