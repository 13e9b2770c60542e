// The trace store: fragments in segment files, the byte bound, the attribute index, merged
// reads and cursor paging.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "internal/consolecore/tests/otlp_fixtures.h"
#include "internal/consolecore/trace_store.h"
#include "internal/consolecore/value_text.h"

namespace vexa::console {
namespace {

using testing::HexTraceID;
using testing::RawSpanID;
using testing::SpanSpec;
using testing::Traces;
namespace fs = std::filesystem;

class TraceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    dir_ = fs::temp_directory_path() /
           ("trace-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<TraceStorage> Open(int64_t max, std::optional<std::vector<std::string>> keys =
                                                      ConsoleTraceKeys()) {
    auto s = TraceStorage::Open((dir_ / "store").string(), max, keys);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    return *s;
  }
  void Store(TraceStorage& s, const std::string& svc, const std::vector<SpanSpec>& spans) {
    auto td = Traces(svc, spans);
    auto r = s.StoreTrace(&td);
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  std::vector<std::string> Segments() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "store")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(TraceStoreTest, Open_RefusesBoundBelowOneByte) {
  auto s = TraceStorage::Open((dir_ / "x").string(), 0);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "trace storage limit must be at least 1 byte, got 0");
}

TEST_F(TraceStoreTest, GetTrace_MergesFragmentsAndShowsRepeatedSpanOnce) {
  auto s = Open(1 << 20);
  Store(*s, "svc", {{.trace = 7, .span = 1, .name = "root", .end = 100}});
  // Same resource again, a new scope, the root span sent twice.
  {
    auto td = Traces("svc", {{.trace = 7, .span = 2, .parent = 1, .end = 300},
                             {.trace = 7, .span = 1, .name = "root", .end = 100}});
    td.mutable_resource_spans(0)->mutable_scope_spans(0)->mutable_scope()->set_name("other");
    td.mutable_resource_spans(0)->set_schema_url("https://schema/2");  // schema not compared
    // A span with a bad trace id is dropped.
    auto* bad = td.mutable_resource_spans(0)->mutable_scope_spans(0)->add_spans();
    bad->set_trace_id("short");
    ASSERT_TRUE(s->StoreTrace(&td).ok());
  }
  auto got = s->GetTrace(HexTraceID(7));
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(*got);
  const auto& td = **got;
  ASSERT_EQ(td.resource_spans_size(), 1);
  ASSERT_EQ(td.resource_spans(0).scope_spans_size(), 2);
  EXPECT_EQ(td.resource_spans(0).scope_spans(0).scope().name(), "lib");
  EXPECT_EQ(td.resource_spans(0).scope_spans(0).spans_size(), 1);
  EXPECT_EQ(td.resource_spans(0).scope_spans(1).scope().name(), "other");
  ASSERT_EQ(td.resource_spans(0).scope_spans(1).spans_size(), 1);
  EXPECT_EQ(td.resource_spans(0).scope_spans(1).spans(0).span_id(), RawSpanID(2));

  auto page = s->ListTraces({});
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].spanCount, 3);  // the repeat is counted
  EXPECT_EQ(page.items[0].rootSpanName, "root");
  EXPECT_EQ(page.items[0].Timestamp(), "1970-01-01T00:00:00.0000003Z");

  auto missing = s->GetTrace(HexTraceID(8));
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);

  auto json = s->GetTraceJSON(HexTraceID(7));
  ASSERT_TRUE(json.ok());
  ASSERT_TRUE(json->has_value());
  EXPECT_NE((*json)->find("\"resourceSpans\""), std::string::npos);
  EXPECT_NE((*json)->find("\"endTimeUnixNano\":\"300\""), std::string::npos);
}

TEST_F(TraceStoreTest, Bound_EvictsOldestSegmentsAndTheirTraces) {
  // A bound of 2000 bytes gives segments of 125 bytes: each fragment here is larger, so every
  // fragment gets its own segment and the oldest go once the bound is passed.
  auto s = Open(2000);
  std::string pad(200, 'x');
  for (uint32_t t = 1; t <= 20; ++t) {
    Store(*s, "svc", {{.trace = t, .span = t, .end = t * 10, .attrs = {{"vexa.debug.id", pad}}}});
  }
  auto stats = s->GetStats();
  EXPECT_LE(stats.stored_bytes, 2000);
  EXPECT_LT(stats.total_traces, 20);
  EXPECT_GT(stats.total_traces, 0);
  auto segs = Segments();
  EXPECT_EQ(static_cast<int64_t>(segs.size()), stats.total_traces);
  EXPECT_NE(std::find(segs.begin(), segs.end(), "19.seg"), segs.end());  // numbers never reused
  EXPECT_EQ(std::find(segs.begin(), segs.end(), "0.seg"), segs.end());
  // The oldest trace is gone from the listing, the search and reads; the newest stays.
  auto first = s->GetTrace(HexTraceID(1));
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(*first);
  auto last = s->GetTrace(HexTraceID(20));
  ASSERT_TRUE(last.ok());
  EXPECT_TRUE(*last);
  auto hits = s->SearchTracesByAttribute("service.name", "svc", {.Limit = 1000});
  EXPECT_EQ(static_cast<int64_t>(hits.items.size()), stats.total_traces);

  // A fragment larger than the whole bound stays alone in the current segment.
  Store(*s, "svc", {{.trace = 99, .span = 1, .end = 1, .attrs = {{"vexa.debug.id", std::string(5000, 'y')}}}});
  stats = s->GetStats();
  EXPECT_EQ(stats.total_traces, 1);
  EXPECT_GT(stats.stored_bytes, 2000);
  EXPECT_EQ(Segments().size(), 1u);
}

TEST_F(TraceStoreTest, Bound_TraceWhoseFirstSegmentIsEvictedDisappearsWhole) {
  auto s = Open(4000);  // segments of 250 bytes
  std::string pad(150, 'p');
  Store(*s, "svc", {{.trace = 1, .span = 1, .end = 5, .attrs = {{"vexa.debug.id", pad}}}});
  Store(*s, "svc", {{.trace = 2, .span = 1, .end = 5, .attrs = {{"vexa.debug.id", pad}}}});
  // Trace 1 gets a later fragment in a newer segment.
  Store(*s, "svc", {{.trace = 1, .span = 2, .parent = 1, .end = 9, .attrs = {{"vexa.debug.id", pad}}}});
  for (uint32_t t = 10; t < 40; ++t) {
    Store(*s, "svc", {{.trace = t, .span = 1, .end = 1, .attrs = {{"vexa.debug.id", pad}}}});
    auto one = s->GetTrace(HexTraceID(1));
    ASSERT_TRUE(one.ok());
    if (!*one) break;
  }
  auto one = s->GetTrace(HexTraceID(1));
  ASSERT_TRUE(one.ok());
  EXPECT_FALSE(*one);
  // Spans arriving afterwards start a fresh trace.
  Store(*s, "svc", {{.trace = 1, .span = 3, .parent = 1, .end = 50}});
  auto q = s->QueryTraces({{"service.name", "svc"}}, false, {.Limit = 1});
  ASSERT_EQ(q.items.size(), 1u);
  EXPECT_EQ(q.items[0].traceId, HexTraceID(1));
  EXPECT_EQ(q.items[0].spanCount, 1);
  EXPECT_EQ(q.items[0].rootSpanName, "");
  EXPECT_TRUE(q.items[0].indexedAttributes.empty());
}

TEST_F(TraceStoreTest, Eviction_KeepsIndexAndListingInStepWithStoredTraces) {
  // Many traces over three values, with eviction removing entries from the middle of the
  // index lists: every search must return exactly the surviving traces of its value.
  auto s = Open(20000);
  const char* values[] = {"red", "green", "blue"};
  for (uint32_t t = 1; t <= 300; ++t) {
    Store(*s, "svc", {{.trace = t, .span = 1, .end = 1000 - t % 7,
                       .attrs = {{"vexa.component.id", values[t % 3]}, {"vexa.debug.id", std::to_string(t)}}}});
  }
  auto all = s->ListTraces({.Limit = 1000}).items;
  ASSERT_EQ(static_cast<int64_t>(all.size()), s->GetStats().total_traces);
  ASSERT_LT(all.size(), 300u);
  std::map<std::string, std::set<std::string>> want;
  for (const auto& t : all) want[t.indexedAttributes.at("vexa.component.id")].insert(t.traceId);
  for (const char* v : values) {
    auto hits = s->SearchTracesByAttribute("vexa.component.id", v, {.Limit = 1000}).items;
    EXPECT_EQ(std::set<std::string>(hits.begin(), hits.end()), want[v]) << v;
    auto q = s->QueryTraces({{"vexa.component.id", v}, {"service.name", "svc"}}, true, {.Limit = 1000}).items;
    EXPECT_EQ(q.size(), want[v].size()) << v;
  }
  // Evicted traces left no empty value sets behind: one debug id per surviving trace.
  EXPECT_EQ(s->GetStats().indexed_attributes, 3);
  EXPECT_TRUE(s->SearchTracesByAttribute("vexa.debug.id", "1", {}).items.empty());
  EXPECT_EQ(s->SearchTracesByAttribute("vexa.debug.id", "300", {}).items.size(), 1u);
}

// Spans whose attributes cost the index far more than the files: fifty short pairs of values
// no other trace has, every key indexed.
std::vector<SpanSpec> ManyPairs(uint32_t trace) {
  SpanSpec span{.trace = trace, .span = 1, .end = trace};
  for (int i = 0; i < 50; ++i) span.attrs.emplace_back("k" + std::to_string(i), std::to_string(trace));
  return {span};
}

TEST_F(TraceStoreTest, Bound_HoldsTheIndexMemoryToTheBoundLikeTheFiles) {
  constexpr int64_t kBound = 1 << 20;
  constexpr int64_t kIndexBound = kBound + (1 << 20);  // the bound plus the fixed allowance
  auto s = Open(kBound, std::nullopt);
  int64_t peak = 0;
  for (uint32_t t = 1; t <= 4000; ++t) {
    Store(*s, "svc", ManyPairs(t));
    peak = std::max(peak, s->GetStats().index_bytes);
  }
  auto stats = s->GetStats();
  EXPECT_LE(peak, kIndexBound);
  EXPECT_GT(stats.index_bytes, kIndexBound / 2);
  // The index, not the files, decided: they hold well under their bound.
  EXPECT_LT(stats.stored_bytes, kBound / 2);
  // What was evicted from memory went from the files too, and the rest stays whole.
  auto listed = s->ListTraces({.Limit = 100000}).items;
  EXPECT_EQ(static_cast<int64_t>(listed.size()), stats.total_traces);
  EXPECT_FALSE(Segments().empty());
  auto newest = s->GetTrace(HexTraceID(4000));
  ASSERT_TRUE(newest.ok());
  EXPECT_TRUE(*newest);
  auto oldest = s->GetTrace(HexTraceID(1));
  ASSERT_TRUE(oldest.ok());
  EXPECT_FALSE(*oldest);
  EXPECT_EQ(s->SearchTracesByAttribute("k7", "4000", {}).items.size(), 1u);
  EXPECT_TRUE(s->SearchTracesByAttribute("k7", "1", {}).items.empty());
}

TEST_F(TraceStoreTest, Bound_IndexMemoryCountIsSteadyUnderEviction) {
  // Rounds of the same shapes: once eviction runs, every round leaves the same kind of store,
  // so a count that drifted with each evicted trace would show as a trend.
  auto s = Open(64 << 10);
  std::vector<double> perTrace;
  uint32_t t = 1;
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 400; ++i, ++t) {
      Store(*s, "svc", {{.trace = t, .span = 1, .end = t, .attrs = {{"vexa.debug.id", std::to_string(t)}}},
                        {.trace = t, .span = 2, .parent = 1, .end = t,
                         .attrs = {{"vexa.component.id", "c" + std::to_string(t % 5)}}}});
    }
    auto stats = s->GetStats();
    perTrace.push_back(static_cast<double>(stats.index_bytes) / static_cast<double>(stats.total_traces));
  }
  for (size_t i = 3; i < perTrace.size(); ++i) EXPECT_NEAR(perTrace[i], perTrace[2], perTrace[2] * 0.03) << i;
  ASSERT_TRUE(s->Close().ok());
  EXPECT_EQ(s->GetStats().index_bytes, 0);
}

TEST_F(TraceStoreTest, Index_ValueTextsAndKeySets) {
  auto s = Open(1 << 20, std::nullopt);  // every key indexed
  auto td = Traces("svc", {{.trace = 1, .span = 1, .end = 1}});
  auto* span = td.mutable_resource_spans(0)->mutable_scope_spans(0)->mutable_spans(0);
  auto* i = span->add_attributes();
  i->set_key("n");
  i->mutable_value()->set_int_value(1);
  auto* arr = span->add_attributes();
  arr->set_key("list");
  arr->mutable_value()->mutable_array_value()->add_values()->set_string_value("a");
  auto* d = span->add_attributes();
  d->set_key("d");
  d->mutable_value()->set_double_value(1234567.0);
  ASSERT_TRUE(s->StoreTrace(&td).ok());
  Store(*s, "svc", {{.trace = 2, .span = 1, .end = 2, .attrs = {{"n", "1"}}}});

  EXPECT_EQ(s->SearchTracesByAttribute("n", "1", {}).items.size(), 2u);  // int 1 == "1"
  EXPECT_EQ(s->SearchTracesByAttribute("list", "", {}).items.size(), 1u);
  EXPECT_EQ(s->SearchTracesByAttribute("d", "1.234567e+06", {}).items.size(), 1u);
  EXPECT_EQ(s->GetStats().indexed_attributes, 4);  // service.name, n, list, d
}

TEST_F(TraceStoreTest, QueryTraces_IntersectsPairsAndChecksRootAttributes) {
  auto s = Open(1 << 20);
  // Trace 1: the pair only on a child span. Trace 2: on the root span.
  Store(*s, "svc", {{.trace = 1, .span = 1, .end = 10},
                    {.trace = 1, .span = 2, .parent = 1, .end = 10, .attrs = {{"vexa.component.id", "c"}}}});
  Store(*s, "svc", {{.trace = 2, .span = 1, .end = 20, .attrs = {{"vexa.component.id", "c"}}}});
  Store(*s, "other", {{.trace = 3, .span = 1, .end = 30, .attrs = {{"vexa.component.id", "c"}}}});

  struct Case {
    std::map<std::string, std::string> attrs;
    bool root;
    std::vector<std::string> want;
  } cases[] = {
      {{}, false, {}},
      {{{"vexa.component.id", "c"}}, false, {HexTraceID(3), HexTraceID(2), HexTraceID(1)}},
      {{{"vexa.component.id", "c"}, {"service.name", "svc"}}, false, {HexTraceID(2), HexTraceID(1)}},
      {{{"vexa.component.id", "c"}, {"service.name", "svc"}}, true, {HexTraceID(2)}},
      {{{"vexa.component.id", "zzz"}}, false, {}},
      {{{"not.indexed", "c"}}, false, {}},
  };
  for (const auto& c : cases) {
    auto res = s->QueryTraces(c.attrs, c.root, {});
    std::vector<std::string> got;
    for (const auto& t : res.items) got.push_back(t.traceId);
    EXPECT_EQ(got, c.want) << c.attrs.size() << " root=" << c.root;
  }
  auto root = s->QueryTraces({{"vexa.component.id", "c"}}, true, {}).items;
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[1].indexedAttributes,
            (std::map<std::string, std::string>{{"service.name", "svc"}, {"vexa.component.id", "c"}}));
}

TEST_F(TraceStoreTest, Paging_CursorsWalkEveryTraceOnceNewestFirst) {
  auto s = Open(1 << 20);
  // Five traces, three sharing one timestamp.
  uint64_t ends[] = {50, 70, 70, 70, 90};
  for (uint32_t t = 1; t <= 5; ++t) Store(*s, "svc", {{.trace = t, .span = 1, .end = ends[t - 1]}});

  std::vector<std::string> seen;
  TracePage page{.Limit = 2};
  for (int i = 0; i < 10; ++i) {
    auto res = s->ListTraces(page);
    for (const auto& t : res.items) seen.push_back(t.traceId);
    if (res.next.empty()) break;
    auto cur = ParseTraceCursor(res.next);
    ASSERT_TRUE(cur.ok());
    page.after = *cur;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{HexTraceID(5), HexTraceID(2), HexTraceID(3),
                                            HexTraceID(4), HexTraceID(1)}));

  // Exactly the limit: no cursor. One more: the cursor of the last one returned.
  EXPECT_TRUE(s->ListTraces({.Limit = 5}).next.empty());
  auto four = s->ListTraces({.Limit = 4});
  ASSERT_FALSE(four.next.empty());
  EXPECT_EQ(ParseTraceCursor(four.next)->traceID, HexTraceID(4));

  // Time bounds: From inclusive, To exclusive.
  using std::chrono::nanoseconds;
  TracePage bounded{.From = std::chrono::system_clock::time_point(nanoseconds(70)),
                    .To = std::chrono::system_clock::time_point(nanoseconds(90))};
  EXPECT_EQ(s->ListTraces(bounded).items.size(), 3u);
}

TEST(TraceCursorTest, Parse_RefusesMalformedTexts) {
  TraceCursor c{-42, "abc"};
  auto back = ParseTraceCursor(c.String());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->timestampNanos, -42);
  EXPECT_EQ(back->traceID, "abc");

  struct Case {
    std::string text;
    std::string err;
  } cases[] = {
      {"!!!", "illegal base64 data at input byte 0"},
      {"MTIz", "not a trace cursor"},              // "123"
      {"MTIzOg", "not a trace cursor"},            // "123:"
      {"YWJjOmlk", "strconv.ParseInt: parsing \"abc\": invalid syntax"},  // "abc:id"
      {"MTIzOmlk==", "illegal base64 data at input byte 8"},             // padding refused
  };
  for (const auto& k : cases) {
    auto r = ParseTraceCursor(k.text);
    ASSERT_FALSE(r.ok()) << k.text;
    EXPECT_EQ(r.error().message(), k.err) << k.text;
  }
}

TEST_F(TraceStoreTest, Close_IsFinalDeletesFolderAndSwallowsStores) {
  auto s = Open(1 << 20);
  Store(*s, "svc", {{.trace = 1, .span = 1, .end = 1}});
  ASSERT_TRUE(s->Close().ok());
  EXPECT_FALSE(fs::exists(dir_ / "store"));
  Store(*s, "svc", {{.trace = 2, .span = 1, .end = 1}});
  EXPECT_TRUE(s->ListTraces({}).items.empty());
  auto got = s->GetTrace(HexTraceID(1));
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(*got);
  EXPECT_TRUE(s->Close().ok());
  EXPECT_EQ(s->GetStats().stored_bytes, 0);
}

TEST(ValueTextTest, FormatShortestG_FollowsExponentRule) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},          {1, "1"},           {-2.5, "-2.5"},        {100000, "100000"},
      {1e6, "1e+06"},    {1234567, "1.234567e+06"}, {0.0001, "0.0001"}, {2.5e-05, "2.5e-05"},
      {0.1, "0.1"},      {123.456, "123.456"}, {1e21, "1e+21"},      {NAN, "NaN"},
      {INFINITY, "+Inf"}, {-INFINITY, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatShortestG(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace vexa::console
