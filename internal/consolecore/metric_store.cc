// The metric store: series keyed by resource, scope, point attributes (and a cumulative
// counter's start), bounded by series counts, points per series and a memory estimate.
#include "internal/consolecore/metric_store.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "internal/consolecore/value_text.h"
#include "internal/localfs/localfs.h"
#include "opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h"
#include "opentelemetry/proto/metrics/v1/metrics.pb.h"

namespace vexa::console {

namespace ometrics = opentelemetry::proto::metrics::v1;
namespace ocommon = opentelemetry::proto::common::v1;
using KeyValues = google::protobuf::RepeatedPtrField<ocommon::KeyValue>;
using Clock = std::chrono::system_clock;

// ---- times ----

namespace {
constexpr int64_t kYearOneSeconds = -62135596800;  // 0001-01-01T00:00:00Z
}

MetricTime MetricTime::Zero() { return MetricTime{UnixTime{kYearOneSeconds, 0}, false}; }

MetricTime MetricTime::FromNanos(uint64_t ns) {
  return MetricTime{UnixTime{static_cast<int64_t>(ns / 1000000000ULL),
                             static_cast<int32_t>(ns % 1000000000ULL)},
                    false};
}

MetricTime MetricTime::Receipt(Clock::time_point tp) { return MetricTime{ToUnixTime(tp), true}; }

bool MetricTime::IsZero() const { return at.seconds == kYearOneSeconds && at.nanos == 0; }

std::string MetricTime::Format() const {
  if (local) {
    auto tp = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(at.seconds) + std::chrono::nanoseconds(at.nanos)));
    return localfs::FormatRFC3339NanoLocal(tp);
  }
  return FormatRFC3339Nano(at);
}

namespace metric_store_impl {

bool Before(const UnixTime& a, const UnixTime& b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanos < b.nanos;
}

constexpr size_t kMaxName = 256;
constexpr size_t kMaxDescription = 1024;
constexpr int kMaxAttributes = 32;
constexpr int kMaxBuckets = 320;
constexpr size_t kMaxPoints = 720;
constexpr size_t kMaxServices = 256;

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Entries "key\0value" sorted bytewise and joined with \1; nullopt beyond the limits.
std::optional<std::string> AttributesKey(const KeyValues& attrs) {
  if (attrs.size() > kMaxAttributes) return std::nullopt;
  std::vector<std::string> entries;
  entries.reserve(static_cast<size_t>(attrs.size()));
  for (const auto& kv : attrs) {
    std::string v = AnyValueText(kv.value());
    if (kv.key().size() > kMaxName || v.size() > kMaxName) return std::nullopt;
    std::string e = kv.key();
    e += '\0';
    e += v;
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += '\x01';
    out += entries[i];
  }
  return out;
}

std::map<std::string, std::string> AttributeMap(const KeyValues& attrs) {
  std::map<std::string, std::string> m;
  for (const auto& kv : attrs) m[kv.key()] = AnyValueText(kv.value());
  return m;
}

bool OptEqual(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

bool SameValue(const MetricPoint& a, const MetricPoint& b) {
  if (a.Value && b.Value) return *a.Value == *b.Value;
  if (a.Histogram && b.Histogram) {
    const auto &x = *a.Histogram, &y = *b.Histogram;
    return x.Count == y.Count && OptEqual(x.Sum, y.Sum) && OptEqual(x.Min, y.Min) &&
           OptEqual(x.Max, y.Max) && x.Bounds == y.Bounds && x.BucketCounts == y.BucketCounts;
  }
  if (a.ExponentialHistogram && b.ExponentialHistogram) {
    const auto &x = *a.ExponentialHistogram, &y = *b.ExponentialHistogram;
    return x.Count == y.Count && OptEqual(x.Sum, y.Sum) && OptEqual(x.Min, y.Min) &&
           OptEqual(x.Max, y.Max) && x.Scale == y.Scale && x.ZeroCount == y.ZeroCount &&
           x.Positive.Offset == y.Positive.Offset &&
           x.Positive.BucketCounts == y.Positive.BucketCounts &&
           x.Negative.Offset == y.Negative.Offset &&
           x.Negative.BucketCounts == y.Negative.BucketCounts;
  }
  return false;
}

bool Finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }

bool FinitePoint(const MetricPoint& p) {
  if (p.Value) return std::isfinite(*p.Value);
  if (p.Histogram) {
    for (double b : p.Histogram->Bounds) {
      if (!std::isfinite(b)) return false;
    }
    return Finite(p.Histogram->Sum) && Finite(p.Histogram->Min) && Finite(p.Histogram->Max);
  }
  if (p.ExponentialHistogram) {
    const auto& e = *p.ExponentialHistogram;
    return Finite(e.Sum) && Finite(e.Min) && Finite(e.Max);
  }
  return false;
}

int64_t PointBytes(const MetricPoint& p) {
  if (p.Value) return 120;
  if (p.Histogram) {
    return 224 + 8 * static_cast<int64_t>(p.Histogram->Bounds.size() +
                                          p.Histogram->BucketCounts.size());
  }
  if (p.ExponentialHistogram) {
    return 256 + 8 * static_cast<int64_t>(p.ExponentialHistogram->Positive.BucketCounts.size() +
                                          p.ExponentialHistogram->Negative.BucketCounts.size());
  }
  return 112;
}

struct DataPoint {
  const KeyValues* attrs = nullptr;
  uint64_t start = 0;
  uint64_t at = 0;
  bool cumulative = false;
  MetricPoint point;
};

struct StoredSeries {
  std::shared_ptr<const std::map<std::string, std::string>> attributes;
  std::string instanceID;
  MetricTime startTime;
  std::deque<MetricPoint> points;
  Clock::time_point seen{};
  int64_t bytes = 0;
};

struct StoredMetric {
  MetricInfo info;
  std::map<std::string, StoredSeries> series;
};

struct ServiceMetrics {
  Clock::time_point lastExport{};
  std::map<std::string, StoredMetric> metrics;
  int seriesCount = 0;
  int64_t dropped = 0;
};

std::string Temporality(int t) {
  if (t == 1) return "delta";
  if (t == 2) return "cumulative";
  return "";
}

MetricPoint NumberPoint(const ometrics::NumberDataPoint& dp) {
  MetricPoint p;
  if (dp.value_case() == ometrics::NumberDataPoint::kAsInt) {
    p.Value = static_cast<double>(dp.as_int());
  } else if (dp.value_case() == ometrics::NumberDataPoint::kAsDouble) {
    p.Value = dp.as_double();
  } else {
    p.Value = 0.0;
  }
  return p;
}

}  // namespace metric_store_impl

namespace msi = metric_store_impl;

struct MetricStorage::Impl {
  std::mutex mu;
  MetricStorageOptions opts;
  std::map<std::string, msi::ServiceMetrics> services;
  int seriesCount = 0;
  int64_t bytes = 0;

  // Removes the least recently seen series of `only` (or of every service); a series seen in
  // the current export (seen == now) is never taken.
  bool EvictOldestSeries(msi::ServiceMetrics* only, Clock::time_point now) {
    msi::ServiceMetrics* bestSvc = nullptr;
    std::map<std::string, msi::StoredMetric>::iterator bestMetric;
    std::map<std::string, msi::StoredSeries>::iterator bestSeries;
    bool found = false;
    auto scan = [&](msi::ServiceMetrics& svc) {
      for (auto mit = svc.metrics.begin(); mit != svc.metrics.end(); ++mit) {
        for (auto sit = mit->second.series.begin(); sit != mit->second.series.end(); ++sit) {
          if (!found || sit->second.seen < bestSeries->second.seen) {
            found = true;
            bestSvc = &svc;
            bestMetric = mit;
            bestSeries = sit;
          }
        }
      }
    };
    if (only != nullptr) {
      scan(*only);
    } else {
      for (auto& [name, svc] : services) scan(svc);
    }
    if (!found || !(bestSeries->second.seen < now)) return false;
    int64_t points = static_cast<int64_t>(bestSeries->second.points.size());
    bool recent = now - bestSeries->second.seen < std::chrono::seconds(60);
    bytes -= bestSeries->second.bytes;
    bestMetric->second.series.erase(bestSeries);
    if (bestMetric->second.series.empty()) bestSvc->metrics.erase(bestMetric);
    bestSvc->seriesCount--;
    seriesCount--;
    if (recent) bestSvc->dropped += points;
    return true;
  }

  msi::StoredSeries* FindSeries(msi::ServiceMetrics& svc, const std::string& key,
                                const KeyValues& attrs, const std::string& instanceID,
                                const MetricInfo& info, const MetricTime& start,
                                Clock::time_point now) {
    auto mit = svc.metrics.find(info.Name);
    if (mit != svc.metrics.end()) {
      auto sit = mit->second.series.find(key);
      if (sit != mit->second.series.end()) return &sit->second;
    }
    if (svc.seriesCount >= opts.maxSeriesPerService) {
      if (!EvictOldestSeries(&svc, now)) return nullptr;
    } else if (seriesCount >= opts.maxSeries) {
      if (!EvictOldestSeries(nullptr, now)) return nullptr;
    }
    msi::StoredSeries s;
    auto amap = std::make_shared<const std::map<std::string, std::string>>(msi::AttributeMap(attrs));
    s.attributes = amap;
    s.instanceID = instanceID;
    s.startTime = start;
    int64_t base = 2 * static_cast<int64_t>(key.size()) +
                   static_cast<int64_t>(instanceID.size()) + 128;
    for (const auto& [k, v] : *amap) base += static_cast<int64_t>(k.size() + v.size()) + 32;
    s.bytes = base;
    while (opts.maxBytes < base + bytes) {
      if (!EvictOldestSeries(nullptr, now)) return nullptr;
    }
    auto& metric = svc.metrics[info.Name];
    if (metric.series.empty() && metric.info.Name.empty()) metric.info = info;
    auto [it, inserted] = metric.series.emplace(key, std::move(s));
    svc.seriesCount++;
    seriesCount++;
    bytes += base;
    return &it->second;
  }

  void DropOldestPoints(msi::StoredSeries& s, size_t n) {
    for (size_t i = 0; i < n && !s.points.empty(); ++i) {
      int64_t b = msi::PointBytes(s.points.front());
      s.bytes -= b;
      bytes -= b;
      s.points.pop_front();
    }
  }

  bool Add(msi::StoredSeries& s, bool collapse, Clock::time_point now, MetricPoint p) {
    if (!s.points.empty()) {
      MetricPoint& last = s.points.back();
      if (msi::Before(p.Time.at, last.LastTime.at)) return false;
      if (!collapse) {
        if (p.Time.at == last.LastTime.at) return true;
      } else if (msi::SameValue(last, p)) {
        last.LastTime = p.LastTime;
        last.seen = p.seen;
        return true;
      }
    }
    int64_t est = msi::PointBytes(p);
    while (opts.maxBytes < est + bytes) {
      if (!EvictOldestSeries(nullptr, now)) return false;
    }
    s.points.push_back(std::move(p));
    s.bytes += est;
    bytes += est;
    if (s.points.size() > msi::kMaxPoints) DropOldestPoints(s, s.points.size() - msi::kMaxPoints);
    return true;
  }

  void StoreMetric(msi::ServiceMetrics& svc, const std::string& resourceKey,
                   const std::string& instanceID, const std::string& scopeName,
                   const ometrics::Metric& m, Clock::time_point now) {
    if (m.name().empty() || m.name().size() > msi::kMaxName) {
      svc.dropped++;
      return;
    }
    MetricInfo info;
    info.Name = m.name();
    info.Description = msi::Cut(m.description(), msi::kMaxDescription);
    info.Unit = msi::Cut(m.unit(), msi::kMaxName);
    info.Scope = msi::Cut(scopeName, msi::kMaxName);
    std::vector<msi::DataPoint> staged;
    bool cumulative = false;
    auto stage = [&](const KeyValues& attrs, uint64_t start, uint64_t at, MetricPoint p) {
      staged.push_back(msi::DataPoint{&attrs, start, at, cumulative, std::move(p)});
    };
    switch (m.data_case()) {
      case ometrics::Metric::kGauge:
        info.Kind = "gauge";
        for (const auto& dp : m.gauge().data_points()) {
          stage(dp.attributes(), dp.start_time_unix_nano(), dp.time_unix_nano(), msi::NumberPoint(dp));
        }
        break;
      case ometrics::Metric::kSum:
        info.Kind = "sum";
        info.Monotonic = m.sum().is_monotonic();
        info.Temporality = msi::Temporality(m.sum().aggregation_temporality());
        cumulative = info.Temporality == "cumulative";
        for (const auto& dp : m.sum().data_points()) {
          stage(dp.attributes(), dp.start_time_unix_nano(), dp.time_unix_nano(), msi::NumberPoint(dp));
        }
        break;
      case ometrics::Metric::kHistogram:
        info.Kind = "histogram";
        info.Temporality = msi::Temporality(m.histogram().aggregation_temporality());
        cumulative = info.Temporality == "cumulative";
        for (const auto& dp : m.histogram().data_points()) {
          if (dp.bucket_counts_size() > msi::kMaxBuckets || dp.explicit_bounds_size() > msi::kMaxBuckets) {
            svc.dropped++;
            continue;
          }
          HistogramValue h;
          h.Count = dp.count();
          if (dp.has_sum()) h.Sum = dp.sum();
          if (dp.has_min()) h.Min = dp.min();
          if (dp.has_max()) h.Max = dp.max();
          h.Bounds.assign(dp.explicit_bounds().begin(), dp.explicit_bounds().end());
          h.BucketCounts.assign(dp.bucket_counts().begin(), dp.bucket_counts().end());
          MetricPoint p;
          p.Histogram = std::move(h);
          stage(dp.attributes(), dp.start_time_unix_nano(), dp.time_unix_nano(), std::move(p));
        }
        break;
      case ometrics::Metric::kExponentialHistogram:
        info.Kind = "exponentialHistogram";
        info.Temporality = msi::Temporality(m.exponential_histogram().aggregation_temporality());
        cumulative = info.Temporality == "cumulative";
        for (const auto& dp : m.exponential_histogram().data_points()) {
          if (dp.positive().bucket_counts_size() > msi::kMaxBuckets ||
              dp.negative().bucket_counts_size() > msi::kMaxBuckets) {
            svc.dropped++;
            continue;
          }
          ExponentialHistogramValue e;
          e.Count = dp.count();
          if (dp.has_sum()) e.Sum = dp.sum();
          if (dp.has_min()) e.Min = dp.min();
          if (dp.has_max()) e.Max = dp.max();
          e.Scale = dp.scale();
          e.ZeroCount = dp.zero_count();
          e.Positive.Offset = dp.positive().offset();
          e.Positive.BucketCounts.assign(dp.positive().bucket_counts().begin(),
                                         dp.positive().bucket_counts().end());
          e.Negative.Offset = dp.negative().offset();
          e.Negative.BucketCounts.assign(dp.negative().bucket_counts().begin(),
                                         dp.negative().bucket_counts().end());
          MetricPoint p;
          p.ExponentialHistogram = std::move(e);
          stage(dp.attributes(), dp.start_time_unix_nano(), dp.time_unix_nano(), std::move(p));
        }
        break;
      default:  // summaries and metrics without data
        svc.dropped++;
        return;
    }
    auto existing = svc.metrics.find(info.Name);
    if (existing != svc.metrics.end()) {
      if (existing->second.info.Kind != info.Kind) {
        svc.dropped += static_cast<int64_t>(staged.size());
        return;
      }
      existing->second.info = info;
    }
    bool collapse = info.Temporality != "delta";
    for (auto& dp : staged) {
      auto pointKey = msi::AttributesKey(*dp.attrs);
      if (!pointKey || !msi::FinitePoint(dp.point)) {
        svc.dropped++;
        continue;
      }
      MetricTime at = dp.at != 0 ? MetricTime::FromNanos(dp.at) : MetricTime::Receipt(now);
      MetricTime start = dp.start != 0 ? MetricTime::FromNanos(dp.start) : MetricTime::Zero();
      std::string key = resourceKey;
      key += '\x02';
      key += info.Scope;
      key += '\x02';
      key += *pointKey;
      if (dp.cumulative) {
        key += '\x02';
        key += FormatRFC3339Nano(start.at);
      }
      msi::StoredSeries* s = FindSeries(svc, key, *dp.attrs, instanceID, info, start, now);
      if (s == nullptr) {
        svc.dropped++;
        continue;
      }
      s->seen = now;
      dp.point.Time = at;
      dp.point.LastTime = at;
      dp.point.seen = now;
      if (!Add(*s, collapse, now, std::move(dp.point))) svc.dropped++;
    }
  }

  void Expire(Clock::time_point now) {
    auto cutoff = now - std::chrono::duration_cast<Clock::duration>(opts.retention);
    for (auto sit = services.begin(); sit != services.end();) {
      auto& svc = sit->second;
      for (auto mit = svc.metrics.begin(); mit != svc.metrics.end();) {
        auto& series = mit->second.series;
        for (auto it = series.begin(); it != series.end();) {
          size_t n = 0;
          while (n < it->second.points.size() && it->second.points[n].seen < cutoff) ++n;
          DropOldestPoints(it->second, n);
          if (it->second.points.empty()) {
            bytes -= it->second.bytes;
            svc.seriesCount--;
            seriesCount--;
            it = series.erase(it);
          } else {
            ++it;
          }
        }
        if (series.empty()) {
          mit = svc.metrics.erase(mit);
        } else {
          ++mit;
        }
      }
      if (svc.metrics.empty() && svc.lastExport < cutoff) {
        sit = services.erase(sit);
      } else {
        ++sit;
      }
    }
  }

  static std::string ServiceName(const KeyValues& attrs) {
    for (const auto& kv : attrs) {
      if (kv.key() != "service.name") continue;
      if (kv.value().value_case() == ocommon::AnyValue::kStringValue &&
          !kv.value().string_value().empty()) {
        return kv.value().string_value();
      }
      break;
    }
    return "unknown_service";
  }

  static std::string InstanceID(const KeyValues& attrs) {
    for (const auto& kv : attrs) {
      if (kv.key() != "service.instance.id") continue;
      if (kv.value().value_case() == ocommon::AnyValue::kStringValue) {
        return msi::Cut(kv.value().string_value(), msi::kMaxName);
      }
      break;
    }
    return "";
  }
};

MetricStorage::MetricStorage(MetricStorageOptions opts) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
}
MetricStorage::~MetricStorage() = default;

void MetricStorage::Store(const OtlpMetricsRequest& request) {
  std::lock_guard lock(impl_->mu);
  auto now = impl_->opts.now();
  for (const auto& rm : request.resource_metrics()) {
    static const KeyValues kNoAttributes;
    const KeyValues& rattrs = rm.has_resource() ? rm.resource().attributes() : kNoAttributes;
    std::string name = Impl::ServiceName(rattrs);
    if (name.size() > msi::kMaxName) continue;
    auto it = impl_->services.find(name);
    if (it == impl_->services.end()) {
      if (impl_->services.size() >= msi::kMaxServices) continue;
      it = impl_->services.emplace(name, msi::ServiceMetrics{}).first;
    }
    auto& svc = it->second;
    svc.lastExport = now;
    auto rkey = msi::AttributesKey(rattrs);
    if (!rkey) {
      svc.dropped++;
      continue;
    }
    std::string instance = Impl::InstanceID(rattrs);
    for (const auto& sm : rm.scope_metrics()) {
      std::string scope = sm.has_scope() ? sm.scope().name() : "";
      for (const auto& m : sm.metrics()) impl_->StoreMetric(svc, *rkey, instance, scope, m, now);
    }
  }
  impl_->Expire(now);
}

std::vector<ServiceMetricsSummary> MetricStorage::Services() {
  std::lock_guard lock(impl_->mu);
  impl_->Expire(impl_->opts.now());
  std::vector<ServiceMetricsSummary> out;
  for (const auto& [name, svc] : impl_->services) {
    out.push_back(ServiceMetricsSummary{name, static_cast<int>(svc.metrics.size()),
                                        svc.seriesCount, MetricTime::Receipt(svc.lastExport),
                                        svc.dropped});
  }
  return out;
}

std::optional<std::vector<MetricSummary>> MetricStorage::Metrics(const std::string& service) {
  std::lock_guard lock(impl_->mu);
  impl_->Expire(impl_->opts.now());
  auto it = impl_->services.find(service);
  if (it == impl_->services.end()) return std::nullopt;
  std::vector<MetricSummary> out;
  for (const auto& [name, m] : it->second.metrics) {
    out.push_back(MetricSummary{m.info, static_cast<int>(m.series.size())});
  }
  return out;
}

std::optional<MetricStorage::SeriesResult> MetricStorage::Series(const std::string& service,
                                                                const std::string& metric) {
  std::lock_guard lock(impl_->mu);
  impl_->Expire(impl_->opts.now());
  auto it = impl_->services.find(service);
  if (it == impl_->services.end()) return std::nullopt;
  auto mit = it->second.metrics.find(metric);
  if (mit == it->second.metrics.end()) return std::nullopt;
  SeriesResult res;
  res.Info = mit->second.info;
  for (const auto& [key, s] : mit->second.series) {
    res.Series.push_back(MetricSeries{s.attributes, s.instanceID, s.startTime,
                                      std::vector<MetricPoint>(s.points.begin(), s.points.end())});
  }
  return res;
}

int64_t MetricStorage::EstimatedBytes() {
  std::lock_guard lock(impl_->mu);
  return impl_->bytes;
}

int MetricStorage::SeriesCount() {
  std::lock_guard lock(impl_->mu);
  return impl_->seriesCount;
}

}  // namespace vexa::console
