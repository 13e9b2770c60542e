// The trace and metric APIs over real stores: refusals with their texts and statuses, and the
// replies' shapes.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/console/store_api.h"
#include "internal/consolecore/metric_store.h"
#include "internal/consolecore/trace_store.h"
#include "opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h"
#include "opentelemetry/proto/trace/v1/trace.pb.h"

namespace vexa::console {
namespace {

struct Reply {
  int status;
  std::string body;
  std::string content_type;
};

class StoreApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "/traces-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    auto s = TraceStorage::Open(dir, 1 << 20, ConsoleTraceKeys());
    ASSERT_TRUE(s.ok());
    traces = *s;
    opentelemetry::proto::trace::v1::TracesData data;
    auto* rs = data.add_resource_spans();
    auto* attr = rs->mutable_resource()->add_attributes();
    attr->set_key("service.name");
    attr->mutable_value()->set_string_value("orders<&>");
    auto* span = rs->add_scope_spans()->add_spans();
    span->set_trace_id(std::string(16, '\x01'));
    span->set_span_id(std::string(8, '\x02'));
    span->set_name("GET /orders");
    span->set_end_time_unix_nano(1700000000000000000ull);
    ASSERT_TRUE(traces->StoreTrace(&data).ok());
    metrics = std::make_shared<MetricStorage>();
    ASSERT_TRUE(TraceAPI(traces).RegisterHandlers(router).ok());
    ASSERT_TRUE(MetricAPI(metrics).RegisterHandlers(router).ok());
  }
  void TearDown() override { (void)traces->Close(); }

  Reply Do(std::string method, std::string target, std::string body = "") {
    httpx::Request r;
    r.method = std::move(method);
    size_t q = target.find('?');
    r.raw_path = target.substr(0, q);
    if (q != std::string::npos) r.raw_query = target.substr(q + 1);
    EXPECT_TRUE(httpx::PathUnescape(r.raw_path, &r.path));
    r.body = std::make_shared<httpx::StringBody>(std::move(body));
    httpx::Recorder w;
    router.ServeHTTP(w, r);
    return {w.status(), w.body(), w.sent_header().Get("Content-Type")};
  }

  std::string dir;
  std::shared_ptr<TraceStorage> traces;
  std::shared_ptr<MetricStorage> metrics;
  Router router;
};

TEST_F(StoreApiTest, Refusals) {
  struct Case {
    std::string method, target, body;
    int status;
    std::string text;
  } cases[] = {
      {"GET", "/api/traces/", "", 400, "Trace ID is required"},
      {"GET", "/api/traces/0000", "", 404, "Trace not found"},
      {"POST", "/api/traces/list", "", 405, "Method not allowed"},
      {"GET", "/api/traces/query", "", 405, "Method not allowed"},
      {"GET", "/api/traces/search?key=a", "", 400, "Both 'key' and 'value' query parameters are required"},
      {"GET", "/api/traces/search?key=a&value=%25zz", "", 400, "Invalid value parameter"},
      {"GET", "/api/traces/list?limit=0", "", 400, "'limit' must be from 1 to 1000"},
      {"GET", "/api/traces/list?limit=1001", "", 400, "'limit' must be from 1 to 1000"},
      {"GET", "/api/traces/list?limit=ten", "", 400, "'limit' must be from 1 to 1000"},
      {"GET", "/api/traces/list?from=bad&to=bad&limit=0", "", 400, "'from' must be an RFC 3339 time"},
      {"GET", "/api/traces/list?to=bad&limit=0", "", 400, "'to' must be an RFC 3339 time"},
      {"GET", "/api/traces/list?from=2026-01-01T00:00:00Z&to=2026-01-01T00:00:00Z", "", 400, "'from' must be before 'to'"},
      {"GET", "/api/traces/list?cursor=!!", "", 400, "'cursor' is not a cursor of a previous reply"},
      {"POST", "/api/traces/query", "{", 400, "Invalid request body"},
      {"POST", "/api/traces/query", "[1]", 400, "Invalid request body"},
      {"POST", "/api/traces/query", "{\"attributes\":{}}", 400, "At least one attribute is required"},
      {"POST", "/api/traces/query", "null", 400, "At least one attribute is required"},
      {"POST", "/api/traces/query", "{\"attributes\":{\"a\":\"b\"},\"limit\":\"5\"}", 400, "Invalid request body: 'limit' cannot be a string"},
      {"POST", "/api/traces/query", "{\"attributes\":{\"a\":\"b\"},\"limit\":1.5}", 400, "Invalid request body: 'limit' cannot be a number 1.5"},
      {"POST", "/api/traces/query", "{\"attributes\":[],\"from\":\"soon\"}", 400, "Invalid request body: 'from' must be an RFC 3339 time"},
      {"POST", "/api/traces/query", "{\"attributes\":{\"a\":\"b\"},\"limit\":0}", 400, "'limit' must be from 1 to 1000"},
      {"POST", "/api/traces/query", "{\"attributes\":{\"a\":\"b\"},\"cursor\":\"x\"}", 400, "'cursor' is not a cursor of a previous reply"},
      // The limit itself is accepted; one byte more is refused for its size, not its shape.
      {"POST", "/api/traces/query", "null" + std::string(kMaxTraceQueryBody - 4, ' '), 400,
       "At least one attribute is required"},
      {"POST", "/api/traces/query", std::string(kMaxTraceQueryBody + 1, ' '), 413,
       "Request body is larger than 10485760 bytes"},
      // Anything after the one JSON value but white space is refused.
      {"POST", "/api/traces/query", "{\"attributes\":{\"a\":\"b\"}} {}", 400, "Invalid request body"},
      {"POST", "/api/traces/query", "{\"attributes\":{\"a\":\"b\"}}x", 400, "Invalid request body"},
      {"POST", "/api/traces/query", "null null", 400, "Invalid request body"},
      {"GET", "/api/metrics/services/none", "", 404, "Service not found"},
      {"GET", "/api/metrics/services/none/metrics/m", "", 404, "Metric not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body.substr(0, 60));
    Reply r = Do(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.text + "\n");
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
  }
}

TEST_F(StoreApiTest, Replies) {
  const std::string id(32, '0');
  const std::string tid = "01010101010101010101010101010101";
  Reply list = Do("GET", "/api/traces/list");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.content_type, "application/json");
  EXPECT_EQ(list.body.rfind("{\"count\":1,\"traces\":[{\"traceId\":\"" + tid +
                                "\",\"rootSpanName\":\"GET /orders\",\"spanCount\":1,"
                                "\"indexedAttributes\":{\"service.name\":\"orders\\u003c\\u0026\\u003e\"},",
                            0),
            0u)
      << list.body;
  Reply search = Do("GET", "/api/traces/search?key=service.name&value=orders%253C%2526%253E");
  EXPECT_EQ(search.body, "{\"count\":1,\"trace_ids\":[\"" + tid + "\"]}\n");
  Reply query = Do("POST", "/api/traces/query", "{\"attributes\":{\"service.name\":\"orders<&>\"}}\r\n");
  EXPECT_EQ(query.status, 200) << query.body;
  EXPECT_TRUE(query.body.ends_with("],\"count\":1}\n")) << query.body;
  Reply one = Do("GET", "/api/traces/" + tid);
  EXPECT_EQ(one.status, 200);
  EXPECT_NE(one.body.find("\"resourceSpans\""), std::string::npos) << one.body;
  Reply stats = Do("GET", "/api/traces/stats");
  EXPECT_EQ(stats.body.rfind("{\"indexed_attributes\":1,\"max_bytes\":1048576,\"stored_bytes\":", 0), 0u);
  EXPECT_EQ(Do("GET", "/api/metrics/services").body, "{\"count\":0,\"services\":[]}\n");

  opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest req;
  auto* rm = req.add_resource_metrics();
  auto* a = rm->mutable_resource()->add_attributes();
  a->set_key("service.name");
  a->mutable_value()->set_string_value("a/b");
  auto* m = rm->add_scope_metrics()->add_metrics();
  m->set_name("queue.depth");
  auto* p = m->mutable_gauge()->add_data_points();
  p->set_as_int(3);
  p->set_time_unix_nano(1700000000000000000ull);
  metrics->Store(req);
  Reply svc = Do("GET", "/api/metrics/services/a%2Fb");
  EXPECT_EQ(svc.body, "{\"count\":1,\"metrics\":[{\"name\":\"queue.depth\",\"kind\":\"gauge\","
                      "\"seriesCount\":1}],\"serviceName\":\"a/b\"}\n");
  Reply series = Do("GET", "/api/metrics/services/a%2Fb/metrics/queue.depth");
  EXPECT_EQ(series.body, "{\"serviceName\":\"a/b\",\"name\":\"queue.depth\",\"kind\":\"gauge\","
                         "\"series\":[{\"attributes\":{},\"points\":[{\"time\":\"2023-11-14T22:13:20Z\","
                         "\"lastTime\":\"2023-11-14T22:13:20Z\",\"value\":3}]}]}\n");
}

}  // namespace
}  // namespace vexa::console
