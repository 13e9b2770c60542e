// Speed of the console's trace store: ingest of OTLP export requests of 512 spans, and
// searches over a store holding 1,000,000 spans (p99 reported as a counter, in microseconds);
// and the memory its index holds after 1,000,000 spans under a 64 MiB bound.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/otlp_requests.h"
#include "internal/consolecore/trace_store.h"

namespace {

using vexa::bench::Request;
namespace otcol = vexa::bench::otcol;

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

// The index's own estimate of its memory once 1,000,000 spans went into a store bounded to
// 64 MiB (the console's --trace-storage-mb 64); console_memory_bench measures a whole console.
void BM_IndexMemoryAfter1MSpansAt64MiB(benchmark::State& state) {
  for (auto _ : state) {
    std::string dir = TempDir("memory");
    auto store = *vexa::console::TraceStorage::Open(dir, 64LL << 20, vexa::console::ConsoleTraceKeys());
    for (uint64_t b = 0; b < 1'000'000 / vexa::bench::kSpansPerRequest + 1; ++b) {
      (void)store->StoreExport(Request(b, 10));
    }
    auto stats = store->GetStats();
    state.counters["index_MiB"] = static_cast<double>(stats.index_bytes) / (1 << 20);
    state.counters["stored_MiB"] = static_cast<double>(stats.stored_bytes) / (1 << 20);
    state.counters["traces"] = static_cast<double>(stats.total_traces);
    (void)store->Close();
  }
}
BENCHMARK(BM_IndexMemoryAfter1MSpansAt64MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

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
