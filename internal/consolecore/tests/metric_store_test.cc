// The metric store: limits, collapsing of equal values, the point cap, retention and eviction.
#include <gtest/gtest.h>

#include <cmath>

#include "internal/consolecore/metric_store.h"
#include "internal/consolecore/tests/otlp_fixtures.h"

namespace vexa::console {
namespace {

using namespace std::chrono_literals;
using testing::omcol::ExportMetricsServiceRequest;
using testing::ometrics::Metric;
using testing::ometrics::NumberDataPoint;
using Clock = std::chrono::system_clock;

struct FakeClock {
  Clock::time_point t = Clock::time_point(std::chrono::seconds(1700000000));
};

class MetricStoreTest : public ::testing::Test {
 protected:
  MetricStoreTest() : store_(MakeOpts(20, 100, 268435456)) {}

  MetricStorageOptions MakeOpts(int perService, int all, int64_t bytes) {
    MetricStorageOptions o;
    o.now = [this] { return clock_.t; };
    o.maxSeriesPerService = perService;
    o.maxSeries = all;
    o.maxBytes = bytes;
    return o;
  }

  // A request with one resource (service.name = svc) and one scope holding `m`.
  static ExportMetricsServiceRequest Req(const Metric& m, const std::string& svc = "svc") {
    ExportMetricsServiceRequest r;
    auto* rm = r.add_resource_metrics();
    if (!svc.empty()) testing::SetAttr(rm->mutable_resource()->mutable_attributes(), "service.name", svc);
    auto* sm = rm->add_scope_metrics();
    sm->mutable_scope()->set_name("meter");
    *sm->add_metrics() = m;
    return r;
  }
  static Metric Gauge(const std::string& name, double v, uint64_t at, std::string attr = "a") {
    Metric m;
    m.set_name(name);
    auto* dp = m.mutable_gauge()->add_data_points();
    dp->set_as_double(v);
    dp->set_time_unix_nano(at);
    testing::SetAttr(dp->mutable_attributes(), "k", attr);
    return m;
  }
  static Metric Sum(const std::string& name, double v, uint64_t at, int temporality,
                    uint64_t start = 0) {
    Metric m;
    m.set_name(name);
    m.mutable_sum()->set_aggregation_temporality(
        static_cast<testing::ometrics::AggregationTemporality>(temporality));
    m.mutable_sum()->set_is_monotonic(true);
    auto* dp = m.mutable_sum()->add_data_points();
    dp->set_as_double(v);
    dp->set_time_unix_nano(at);
    dp->set_start_time_unix_nano(start);
    return m;
  }
  int64_t Dropped(const std::string& svc = "svc") {
    for (const auto& s : store_.Services()) {
      if (s.ServiceName == svc) return s.DroppedPoints;
    }
    return -1;
  }
  std::vector<MetricSeries> SeriesOf(const std::string& metric, const std::string& svc = "svc") {
    auto r = store_.Series(svc, metric);
    return r ? r->Series : std::vector<MetricSeries>{};
  }

  FakeClock clock_;
  MetricStorage store_;
};

TEST_F(MetricStoreTest, Gauge_EqualValuesCollapseIntoOnePoint) {
  store_.Store(Req(Gauge("g", 5, 1'000'000'000)));
  clock_.t += 5s;
  store_.Store(Req(Gauge("g", 5, 6'000'000'000)));
  auto s = SeriesOf("g");
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].Points.size(), 1u);
  EXPECT_EQ(s[0].Points[0].Time.Format(), "1970-01-01T00:00:01Z");
  EXPECT_EQ(s[0].Points[0].LastTime.Format(), "1970-01-01T00:00:06Z");
  store_.Store(Req(Gauge("g", 6, 7'000'000'000)));
  EXPECT_EQ(SeriesOf("g")[0].Points.size(), 2u);
  EXPECT_EQ(Dropped(), 0);
}

TEST_F(MetricStoreTest, Sum_DeltaRepeatsCumulativeRestartsAndOrder) {
  store_.Store(Req(Sum("d", 1, 1000, 1)));
  store_.Store(Req(Sum("d", 1, 1000, 1)));  // a repeated report: kept once, not dropped
  EXPECT_EQ(SeriesOf("d")[0].Points.size(), 1u);
  store_.Store(Req(Sum("d", 1, 2000, 1)));  // later, same value: delta does not collapse
  EXPECT_EQ(SeriesOf("d")[0].Points.size(), 2u);
  store_.Store(Req(Sum("d", 3, 1500, 1)));  // older than the last point
  EXPECT_EQ(Dropped(), 1);

  store_.Store(Req(Sum("c", 10, 5000, 2, 100)));
  store_.Store(Req(Sum("c", 1, 9000, 2, 8000)));  // a restarted process
  auto c = SeriesOf("c");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].StartTime.Format(), "1970-01-01T00:00:00.0000001Z");
  auto info = store_.Series("svc", "c")->Info;
  EXPECT_EQ(info.Kind, "sum");
  EXPECT_EQ(info.Temporality, "cumulative");
  EXPECT_TRUE(info.Monotonic);
}

TEST_F(MetricStoreTest, Limits_CountDroppedPoints) {
  Metric many = Gauge("attrs", 1, 1);
  for (int i = 0; i < 32; ++i) {
    testing::SetAttr(many.mutable_gauge()->mutable_data_points(0)->mutable_attributes(),
                     "x" + std::to_string(i), "v");
  }  // 33 point attributes
  Metric summary;
  summary.set_name("sm");
  summary.mutable_summary()->add_data_points();
  summary.mutable_summary()->add_data_points();
  Metric hist321, hist320;
  hist321.set_name("h1");
  hist320.set_name("h2");
  auto* p1 = hist321.mutable_histogram()->add_data_points();
  auto* p2 = hist320.mutable_histogram()->add_data_points();
  for (int i = 0; i < 321; ++i) p1->add_explicit_bounds(i);
  for (int i = 0; i < 320; ++i) p2->add_explicit_bounds(i);
  Metric nan = Gauge("nan", NAN, 1);
  Metric inf = Gauge("inf", INFINITY, 1);
  Metric noName = Gauge("", 1, 1);

  struct Case {
    const char* name;
    Metric m;
    int64_t dropped;
  } cases[] = {
      {"33 point attributes", many, 1}, {"summary", summary, 1}, {"321 bounds", hist321, 1},
      {"320 bounds", hist320, 0},       {"NaN", nan, 1},         {"infinity", inf, 1},
      {"empty name", noName, 1},
  };
  for (const auto& c : cases) {
    int64_t before = std::max<int64_t>(Dropped(), 0);
    store_.Store(Req(c.m));
    EXPECT_EQ(Dropped() - before, c.dropped) << c.name;
  }
  EXPECT_TRUE(store_.Series("svc", "h2").has_value());

  // A resource with 33 attributes counts one and stores nothing.
  auto r = Req(Gauge("g", 1, 1), "big");
  for (int i = 0; i < 32; ++i) {
    testing::SetAttr(r.mutable_resource_metrics(0)->mutable_resource()->mutable_attributes(),
                     "r" + std::to_string(i), "v");
  }
  store_.Store(r);
  EXPECT_EQ(Dropped("big"), 1);
  EXPECT_FALSE(store_.Series("big", "g").has_value());
}

TEST_F(MetricStoreTest, KindChange_KeepsFirstKindAndDropsOthers) {
  store_.Store(Req(Gauge("m", 1, 1)));
  store_.Store(Req(Sum("m", 2, 2, 2)));
  EXPECT_EQ(store_.Series("svc", "m")->Info.Kind, "gauge");
  EXPECT_EQ(Dropped(), 1);
}

TEST_F(MetricStoreTest, PointCap_KeepsNewest720WithoutDroppedCount) {
  for (int i = 1; i <= 721; ++i) store_.Store(Req(Gauge("g", i, static_cast<uint64_t>(i) * 1000)));
  auto s = SeriesOf("g");
  ASSERT_EQ(s[0].Points.size(), 720u);
  EXPECT_EQ(*s[0].Points.front().Value, 2);
  EXPECT_EQ(Dropped(), 0);
}

TEST_F(MetricStoreTest, SeriesLimit_EvictsLeastRecentlySeenOfService) {
  MetricStorage small(MakeOpts(2, 100, 268435456));
  small.Store(Req(Gauge("g", 1, 1, "a")));
  clock_.t += 30s;
  small.Store(Req(Gauge("g", 1, 1, "b")));
  clock_.t += 1s;
  small.Store(Req(Gauge("g", 1, 1, "c")));  // evicts "a", seen 31 s ago: its point counts
  auto s = small.Series("svc", "g")->Series;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Attributes->at("k"), "b");
  EXPECT_EQ(small.Services()[0].DroppedPoints, 1);

  clock_.t += 2min;
  small.Store(Req(Gauge("g", 1, 1, "d")));  // evicts "b", seen long ago: nothing counted
  EXPECT_EQ(small.Services()[0].DroppedPoints, 1);

  // Every series seen in the current export: the new point is dropped instead.
  ExportMetricsServiceRequest r = Req(Gauge("g", 1, 1, "e"));
  auto* m = r.mutable_resource_metrics(0)->mutable_scope_metrics(0)->mutable_metrics(0);
  auto* dp2 = m->mutable_gauge()->add_data_points();
  testing::SetAttr(dp2->mutable_attributes(), "k", "f");
  auto* dp3 = m->mutable_gauge()->add_data_points();
  testing::SetAttr(dp3->mutable_attributes(), "k", "g");
  clock_.t += 1s;
  small.Store(r);
  EXPECT_EQ(small.SeriesCount(), 2);
  // "c" (seen 2 min ago) goes uncounted, "d" (seen 1 s ago) counts its point, "g" is dropped.
  EXPECT_EQ(small.Services()[0].DroppedPoints, 3);
}

TEST_F(MetricStoreTest, ByteBound_EvictsAndAccountingReturnsToZero) {
  MetricStorage tiny(MakeOpts(100, 100, 1000));
  for (int i = 0; i < 10; ++i) {
    clock_.t += 1s;
    tiny.Store(Req(Gauge("g", 1, 1, "s" + std::to_string(i))));
  }
  EXPECT_LE(tiny.EstimatedBytes(), 1000);
  EXPECT_LT(tiny.SeriesCount(), 10);
  clock_.t += 2h;
  EXPECT_TRUE(tiny.Services().empty());
  EXPECT_EQ(tiny.EstimatedBytes(), 0);
  EXPECT_EQ(tiny.SeriesCount(), 0);
}

TEST_F(MetricStoreTest, Retention_RemovesPointsSeriesMetricsThenService) {
  store_.Store(Req(Gauge("g", 1, 1)));
  store_.Store(Req(Gauge("g", 1, 1), ""));  // no service.name
  clock_.t += 59min;
  ASSERT_EQ(store_.Services().size(), 2u);
  EXPECT_EQ(store_.Services()[1].ServiceName, "unknown_service");
  clock_.t += 2min;
  EXPECT_FALSE(store_.Metrics("svc").has_value());
  EXPECT_FALSE(store_.Series("svc", "g").has_value());
  EXPECT_TRUE(store_.Services().empty());
}

TEST(MetricTimeTest, Format_UTCForSenderTimesAndZeroTime) {
  EXPECT_EQ(MetricTime::Zero().Format(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(MetricTime::Zero().IsZero());
  EXPECT_EQ(MetricTime::FromNanos(1'500'000'000).Format(), "1970-01-01T00:00:01.5Z");
}

}  // namespace
}  // namespace vexa::console
