// The console's metric store: OTLP metrics of local services kept in memory within series,
// point and byte limits, equal consecutive values collapsed, old points expired.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/timefmt.h"

namespace opentelemetry::proto::collector::metrics::v1 {
class ExportMetricsServiceRequest;
}

namespace vexa::console {

using OtlpMetricsRequest = opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest;

// A time as the metric replies write it: the sender's timestamps in UTC ("Z"), times of
// receipt in the machine's local zone.
struct MetricTime {
  UnixTime at;
  bool local = false;

  static MetricTime Zero();  // 0001-01-01T00:00:00Z
  static MetricTime FromNanos(uint64_t ns);  // a sender's timestamp
  static MetricTime Receipt(std::chrono::system_clock::time_point tp);
  bool IsZero() const;
  // RFC 3339 with up to nine fractional digits, trailing zeros dropped.
  std::string Format() const;
};

struct MetricInfo {
  std::string Name;
  std::string Description;  // left out when empty
  std::string Unit;         // left out when empty
  std::string Scope;        // left out when empty
  std::string Kind;         // "gauge", "sum", "histogram", "exponentialHistogram"
  bool Monotonic = false;   // left out when false
  std::string Temporality;  // "delta", "cumulative" or empty (left out)
};

struct HistogramValue {
  uint64_t Count = 0;
  std::optional<double> Sum, Min, Max;
  std::vector<double> Bounds;          // written as null when empty
  std::vector<uint64_t> BucketCounts;  // written as null when empty
};

struct ExponentialBucket {
  int32_t Offset = 0;
  std::vector<uint64_t> BucketCounts;  // written as null when empty
};

struct ExponentialHistogramValue {
  uint64_t Count = 0;
  std::optional<double> Sum, Min, Max;
  int32_t Scale = 0;
  uint64_t ZeroCount = 0;
  ExponentialBucket Positive, Negative;
};

struct MetricPoint {
  MetricTime Time;      // first report of this value
  MetricTime LastTime;  // last report of the same value
  std::optional<double> Value;
  std::optional<HistogramValue> Histogram;
  std::optional<ExponentialHistogramValue> ExponentialHistogram;
  std::chrono::system_clock::time_point seen{};  // receipt of the last report; not written
};

struct MetricSeries {
  // Shared with the store; never changed after the series is made.
  std::shared_ptr<const std::map<std::string, std::string>> Attributes;
  std::string InstanceID;  // "instanceId", left out when empty
  MetricTime StartTime;    // left out when IsZero()
  std::vector<MetricPoint> Points;
};

struct MetricSummary {
  MetricInfo Info;  // its members are written inline
  int SeriesCount = 0;
};

struct ServiceMetricsSummary {
  std::string ServiceName;
  int MetricCount = 0;
  int SeriesCount = 0;
  MetricTime LastExport;
  int64_t DroppedPoints = 0;
};

struct MetricStorageOptions {
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  std::chrono::nanoseconds retention = std::chrono::hours(1);
  int maxSeriesPerService = 2000;
  int maxSeries = 10000;
  int64_t maxBytes = 268435456;
};

class MetricStorage {
 public:
  explicit MetricStorage(MetricStorageOptions opts = {});
  ~MetricStorage();
  MetricStorage(const MetricStorage&) = delete;
  MetricStorage& operator=(const MetricStorage&) = delete;

  // Keeps what fits; whatever breaks a limit is counted as dropped points of its service.
  void Store(const OtlpMetricsRequest& request);
  // Sorted by service name.
  std::vector<ServiceMetricsSummary> Services();
  // Sorted by metric name; nullopt for a service that is not stored.
  std::optional<std::vector<MetricSummary>> Metrics(const std::string& service);
  struct SeriesResult {
    MetricInfo Info;
    std::vector<MetricSeries> Series;  // in the byte order of the series keys
  };
  // nullopt when the service or the metric is not stored.
  std::optional<SeriesResult> Series(const std::string& service, const std::string& metric);

  // The memory estimate and series count, for checks of the accounting.
  int64_t EstimatedBytes();
  int SeriesCount();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa::console
