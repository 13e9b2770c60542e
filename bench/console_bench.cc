// Speed of the console's trace store: ingest of OTLP export requests of 512 spans, and
// searches over a store holding 1,000,000 spans (p99 reported as a counter, in microseconds).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/consolecore/trace_store.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"

namespace {

namespace otrace = opentelemetry::proto::trace::v1;
namespace otcol = opentelemetry::proto::collector::trace::v1;
namespace ocommon = opentelemetry::proto::common::v1;

void Attr(google::protobuf::RepeatedPtrField<ocommon::KeyValue>* a, const std::string& k,
          const std::string& v) {
  auto* kv = a->Add();
  kv->set_key(k);
  kv->mutable_value()->set_string_value(v);
}

std::string Raw(uint64_t hi, uint64_t lo, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(((i < 8 ? hi : lo) >> (8 * (i % 8))) & 0xff);
  return s;
}

// 512 spans: 64 traces of 8 spans, one resource per service, with typical attributes.
otcol::ExportTraceServiceRequest Request(uint64_t batch, int services) {
  otcol::ExportTraceServiceRequest req;
  auto* rs = req.add_resource_spans();
  Attr(rs->mutable_resource()->mutable_attributes(), "service.name",
       "svc-" + std::to_string(batch % static_cast<uint64_t>(services)));
  Attr(rs->mutable_resource()->mutable_attributes(), "host.name", "dev-laptop");
  auto* ss = rs->add_scope_spans();
  ss->mutable_scope()->set_name("io.example.tracer");
  for (uint64_t t = 0; t < 64; ++t) {
    for (uint64_t s = 0; s < 8; ++s) {
      auto* sp = ss->add_spans();
      sp->set_trace_id(Raw(batch + 1, t + 1, 16));
      sp->set_span_id(Raw(s + 1, 0, 8));
      if (s > 0) sp->set_parent_span_id(Raw(1, 0, 8));
      sp->set_name(s == 0 ? "POST /orders" : "db.query");
      sp->set_start_time_unix_nano(1'700'000'000'000'000'000ULL + batch * 1000 + t);
      sp->set_end_time_unix_nano(1'700'000'000'000'000'000ULL + batch * 1000 + t + s);
      Attr(sp->mutable_attributes(), "vexa.component.id", "component-" + std::to_string(s));
      Attr(sp->mutable_attributes(), "vexa.debug.id", std::to_string(batch) + "-" + std::to_string(t));
      Attr(sp->mutable_attributes(), "http.method", "POST");
    }
  }
  return req;
}

std::string TempDir(const char* what) {
  return (std::filesystem::temp_directory_path() /
          (std::string("console-bench-") + what + "-" + std::to_string(::getpid())))
      .string();
}

void BM_IngestRequestsOf512Spans(benchmark::State& state) {
  std::string dir = TempDir("ingest");
  auto store = *vexa::console::TraceStorage::Open(dir, 256LL << 20,
                                                  vexa::console::ConsoleTraceKeys());
  std::vector<std::string> bodies;
  for (uint64_t b = 0; b < 64; ++b) bodies.push_back(Request(b, 8).SerializeAsString());
  size_t i = 0;
  for (auto _ : state) {
    // Decoding is part of ingest: the receiver gets the request off the wire.
    otcol::ExportTraceServiceRequest req;
    req.ParseFromString(bodies[i++ % bodies.size()]);
    auto r = store->StoreExport(req);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 512);
  (void)store->Close();
}
BENCHMARK(BM_IngestRequestsOf512Spans)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The decoding share of ingest alone, for comparison.
void BM_DecodeRequestsOf512Spans(benchmark::State& state) {
  std::string body = Request(1, 8).SerializeAsString();
  for (auto _ : state) {
    otcol::ExportTraceServiceRequest req;
    req.ParseFromString(body);
    benchmark::DoNotOptimize(req);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 512);
}
BENCHMARK(BM_DecodeRequestsOf512Spans)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A store of 1,000,000 spans (125,000 traces over 10 services), filled once.
std::shared_ptr<vexa::console::TraceStorage>& BigStore() {
  static std::shared_ptr<vexa::console::TraceStorage> store = [] {
    auto s = *vexa::console::TraceStorage::Open(TempDir("search"), 4LL << 30,
                                                vexa::console::ConsoleTraceKeys());
    for (uint64_t b = 0; b < 1'000'000 / 512 + 1; ++b) (void)s->StoreExport(Request(b, 10));
    return s;
  }();
  return store;
}

template <typename F>
void RunWithP99(benchmark::State& state, F&& f) {
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["spans"] = static_cast<double>(BigStore()->GetStats().total_traces) * 8;
}

void BM_SearchByServiceOver1MSpans(benchmark::State& state) {
  auto& s = BigStore();
  int n = 0;
  RunWithP99(state, [&] {
    auto res = s->SearchTracesByAttribute("service.name", "svc-" + std::to_string(n++ % 10), {.Limit = 100});
    benchmark::DoNotOptimize(res);
  });
}
BENCHMARK(BM_SearchByServiceOver1MSpans)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QueryTwoPairsOver1MSpans(benchmark::State& state) {
  auto& s = BigStore();
  int n = 0;
  RunWithP99(state, [&] {
    auto res = s->QueryTraces({{"service.name", "svc-" + std::to_string(n++ % 10)},
                               {"vexa.component.id", "component-0"}},
                              true, {.Limit = 100});
    benchmark::DoNotOptimize(res);
  });
}
BENCHMARK(BM_QueryTwoPairsOver1MSpans)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ListAllOver1MSpans(benchmark::State& state) {
  auto& s = BigStore();
  RunWithP99(state, [&] {
    auto res = s->ListTraces({.Limit = 100});
    benchmark::DoNotOptimize(res);
  });
}
BENCHMARK(BM_ListAllOver1MSpans)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
