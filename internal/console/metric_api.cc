// The metric API: the store's summaries and series as JSON.
#include "internal/base/json_writer.h"
#include "internal/console/store_api.h"
#include "internal/consolecore/metric_store.h"

namespace vexa::console {

namespace {

// Members of a MetricInfo, written inline into the object being written.
void WriteInfoMembers(json::Writer& jw, const MetricInfo& i) {
  jw.Key("name").String(i.Name);
  if (!i.Description.empty()) jw.Key("description").String(i.Description);
  if (!i.Unit.empty()) jw.Key("unit").String(i.Unit);
  if (!i.Scope.empty()) jw.Key("scope").String(i.Scope);
  jw.Key("kind").String(i.Kind);
  if (i.Monotonic) jw.Key("monotonic").Bool(true);
  if (!i.Temporality.empty()) jw.Key("temporality").String(i.Temporality);
}

// Empty lists the exporter left out are written as null.
void WriteUints(json::Writer& jw, const std::vector<uint64_t>& v) {
  if (v.empty()) {
    jw.Null();
    return;
  }
  jw.BeginArray();
  for (uint64_t x : v) jw.Uint(x);
  jw.EndArray();
}

void WriteOptionalStats(json::Writer& jw, const std::optional<double>& sum,
                        const std::optional<double>& min, const std::optional<double>& max) {
  if (sum) jw.Key("sum").Double(*sum);
  if (min) jw.Key("min").Double(*min);
  if (max) jw.Key("max").Double(*max);
}

void WritePoint(json::Writer& jw, const MetricPoint& p) {
  jw.BeginObject().Key("time").String(p.Time.Format()).Key("lastTime").String(p.LastTime.Format());
  if (p.Value) jw.Key("value").Double(*p.Value);
  if (p.Histogram) {
    const HistogramValue& h = *p.Histogram;
    jw.Key("histogram").BeginObject().Key("count").Uint(h.Count);
    WriteOptionalStats(jw, h.Sum, h.Min, h.Max);
    jw.Key("bounds");
    if (h.Bounds.empty()) {
      jw.Null();
    } else {
      jw.BeginArray();
      for (double b : h.Bounds) jw.Double(b);
      jw.EndArray();
    }
    jw.Key("bucketCounts");
    WriteUints(jw, h.BucketCounts);
    jw.EndObject();
  }
  if (p.ExponentialHistogram) {
    const ExponentialHistogramValue& e = *p.ExponentialHistogram;
    jw.Key("exponentialHistogram").BeginObject().Key("count").Uint(e.Count);
    WriteOptionalStats(jw, e.Sum, e.Min, e.Max);
    jw.Key("scale").Int(e.Scale).Key("zeroCount").Uint(e.ZeroCount);
    for (const auto* side : {&e.Positive, &e.Negative}) {
      jw.Key(side == &e.Positive ? "positive" : "negative").BeginObject().Key("offset").Int(side->Offset);
      jw.Key("bucketCounts");
      WriteUints(jw, side->BucketCounts);
      jw.EndObject();
    }
    jw.EndObject();
  }
  jw.EndObject();
}

}  // namespace

Result<void> MetricAPI::RegisterHandlers(Router& router) {
  // The routes hold their own copy, so they stay valid whatever becomes of this value.
  auto self = std::make_shared<MetricAPI>(*this);
  VEXA_CHECK(router.Handle("GET /api/metrics/services",
                           [self](httpx::ResponseWriter& w, httpx::Request& r) { self->ServicesHandler(w, r); }));
  VEXA_CHECK(router.Handle("GET /api/metrics/services/{service}",
                           [self](httpx::ResponseWriter& w, httpx::Request& r) { self->MetricsHandler(w, r); }));
  VEXA_CHECK(router.Handle("GET /api/metrics/services/{service}/metrics/{metric}",
                           [self](httpx::ResponseWriter& w, httpx::Request& r) { self->SeriesHandler(w, r); }));
  return Ok();
}

void MetricAPI::ServicesHandler(httpx::ResponseWriter& w, httpx::Request&) {
  auto services = storage_->Services();
  json::Writer jw;
  jw.BeginObject().Key("count").Int(static_cast<int64_t>(services.size())).Key("services").BeginArray();
  for (const auto& s : services) {
    jw.BeginObject()
        .Key("serviceName").String(s.ServiceName)
        .Key("metricCount").Int(s.MetricCount)
        .Key("seriesCount").Int(s.SeriesCount)
        .Key("lastExport").String(s.LastExport.Format())
        .Key("droppedPoints").Int(s.DroppedPoints)
        .EndObject();
  }
  jw.EndArray().EndObject();
  JSONReply(w, jw);
}

void MetricAPI::MetricsHandler(httpx::ResponseWriter& w, httpx::Request& r) {
  std::string service = r.PathValue("service");
  auto metrics = storage_->Metrics(service);
  if (!metrics) return HttpError(w, "Service not found", 404);
  json::Writer jw;
  jw.BeginObject().Key("count").Int(static_cast<int64_t>(metrics->size())).Key("metrics").BeginArray();
  for (const auto& m : *metrics) {
    jw.BeginObject();
    WriteInfoMembers(jw, m.Info);
    jw.Key("seriesCount").Int(m.SeriesCount).EndObject();
  }
  jw.EndArray().Key("serviceName").String(service).EndObject();
  JSONReply(w, jw);
}

void MetricAPI::SeriesHandler(httpx::ResponseWriter& w, httpx::Request& r) {
  std::string service = r.PathValue("service");
  auto res = storage_->Series(service, r.PathValue("metric"));
  if (!res) return HttpError(w, "Metric not found", 404);
  json::Writer jw;
  jw.BeginObject().Key("serviceName").String(service);
  WriteInfoMembers(jw, res->Info);
  jw.Key("series").BeginArray();
  for (const auto& s : res->Series) {
    jw.BeginObject().Key("attributes").BeginObject();
    if (s.Attributes) {
      for (const auto& [k, v] : *s.Attributes) jw.Key(k).String(v);
    }
    jw.EndObject();
    if (!s.InstanceID.empty()) jw.Key("instanceId").String(s.InstanceID);
    if (!s.StartTime.IsZero()) jw.Key("startTime").String(s.StartTime.Format());
    jw.Key("points").BeginArray();
    for (const auto& p : s.Points) WritePoint(jw, p);
    jw.EndArray().EndObject();
  }
  jw.EndArray().EndObject();
  JSONReply(w, jw);
}

}  // namespace vexa::console
