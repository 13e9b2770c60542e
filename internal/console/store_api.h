// The console's HTTP APIs over its stores: traces (list, search, query, one trace, statistics)
// and metrics (services, a service's metrics, one metric's series). Refusals are plain text;
// replies are JSON with "<", ">" and "&" escaped.
#pragma once

#include <memory>

#include "internal/console/router.h"

namespace vexa::console {

class TraceStorage;
class MetricStorage;

class TraceAPI : public HandlerRegistrar {
 public:
  explicit TraceAPI(std::shared_ptr<TraceStorage> storage) : storage_(std::move(storage)) {}
  Result<void> RegisterHandlers(Router& router) override;

  void SearchTracesHandler(httpx::ResponseWriter& w, httpx::Request& r);
  void ListTracesHandler(httpx::ResponseWriter& w, httpx::Request& r);
  void QueryTracesHandler(httpx::ResponseWriter& w, httpx::Request& r);
  void StatsHandler(httpx::ResponseWriter& w, httpx::Request& r);
  void GetTraceHandler(httpx::ResponseWriter& w, httpx::Request& r);

 private:
  std::shared_ptr<TraceStorage> storage_;
};

class MetricAPI : public HandlerRegistrar {
 public:
  explicit MetricAPI(std::shared_ptr<MetricStorage> storage) : storage_(std::move(storage)) {}
  Result<void> RegisterHandlers(Router& router) override;

  void ServicesHandler(httpx::ResponseWriter& w, httpx::Request& r);
  void MetricsHandler(httpx::ResponseWriter& w, httpx::Request& r);
  void SeriesHandler(httpx::ResponseWriter& w, httpx::Request& r);

 private:
  std::shared_ptr<MetricStorage> storage_;
};

// The largest query body the trace API reads; a longer one is an invalid body.
inline constexpr size_t kMaxTraceQueryBody = 10 << 20;

}  // namespace vexa::console
