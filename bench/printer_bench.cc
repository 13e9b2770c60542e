// Rendering cost of large listings: a 10,000-row column table and a 10,000-element JSON list,
// output collected in memory. Each should stay well under 20 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "internal/printer/printer.h"
#include "internal/printer/table.h"

namespace {

struct BenchRow {
  static constexpr std::string_view kTypeName = "bench.Row";
  std::string name;
  std::string owner;
  int64_t count = 0;
  bool active = false;
  void WriteJson(vexa::json::Writer& w) const {
    w.BeginObject().Key("name").String(name).Key("owner").String(owner).Key("count").Int(count)
        .Key("active").Bool(active).EndObject();
  }
  vexa::tmpl::Value TemplateValue() const {
    return vexa::tmpl::Value::MakeRecord("bench.Row", {{"Name", vexa::tmpl::Value::String(name)}});
  }
};

std::vector<BenchRow> Rows() {
  std::vector<BenchRow> rows;
  for (int i = 0; i < 10000; ++i) {
    rows.push_back({.name = "project-" + std::to_string(i), .owner = "organisation-é-" + std::to_string(i % 37),
                    .count = i * 7, .active = i % 2 == 0});
  }
  return rows;
}

std::unique_ptr<vexa::printer::Printer> Make(const std::string& output, std::string* out) {
  vexa::printer::Streams s;
  s.out = [out](std::string_view t) { *out += t; };
  return vexa::printer::New(output, "", false, false, "auto", std::move(s));
}

void BM_Table10k(benchmark::State& state) {
  auto& table = vexa::printer::registerTableFormatter<BenchRow>();
  table.col("NAME", [](const BenchRow& r) { return vexa::printer::CellValue(r.name); })
      .col("OWNER", [](const BenchRow& r) { return vexa::printer::CellValue(r.owner); })
      .truncateAt(20)
      .col("COUNT", [](const BenchRow& r) { return vexa::printer::CellValue(r.count); })
      .col("ACTIVE", [](const BenchRow& r) { return vexa::printer::CellValue(r.active); });
  std::vector<BenchRow> rows = Rows();
  std::string out;
  auto p = Make("text", &out);
  for (auto _ : state) {
    out.clear();
    auto r = p->Object(vexa::printer::Output::Records(rows));
    benchmark::DoNotOptimize(r.ok());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_Table10k)->Unit(benchmark::kMillisecond);

void BM_JsonList10k(benchmark::State& state) {
  std::vector<BenchRow> rows = Rows();
  std::string out;
  auto p = Make("json", &out);
  for (auto _ : state) {
    out.clear();
    auto r = p->Object(vexa::printer::Output::Records(rows));
    benchmark::DoNotOptimize(r.ok());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_JsonList10k)->Unit(benchmark::kMillisecond);

}  // namespace
