// Governance documents: a hostile YAML text of nested aliases must fail within a second (the
// expansion budget, not the machine, stops it), a body of 200,000 opening brackets must be
// refused quickly, and rendering a survey back into its text stays cheap.
//
//   build-release/bench/govdoc_bench
#include <benchmark/benchmark.h>

#include <string>

#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"

namespace vexa::govdoc {
namespace {

// Nine levels, each a list of ten aliases of the level below: a billion values unbounded.
std::string AliasLevels(int levels) {
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < levels; ++level) {
    text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) text += (i ? ", *l" : "*l") + std::to_string(level - 1);
    text += "]\n";
  }
  return text;
}

void BM_AliasBombRefused(benchmark::State& state) {
  const std::string text = AliasLevels(9);
  for (auto _ : state) {
    auto r = yamlToValue(text);
    if (r.ok()) state.SkipWithError("the alias bomb was read");
  }
}
BENCHMARK(BM_AliasBombRefused)->Unit(benchmark::kMillisecond);

void BM_DeepJSONRefused(benchmark::State& state) {
  const std::string text(200000, '[');
  for (auto _ : state) {
    auto r = decodeJSON(text);
    if (r.ok()) state.SkipWithError("200,000 brackets decoded");
  }
}
BENCHMARK(BM_DeepJSONRefused)->Unit(benchmark::kMillisecond);

// A survey of a few hundred answers with comments; one answer changes.
void BM_RenderSurvey(benchmark::State& state) {
  std::string text = "# Survey\nschema_version: 1\nrevision: 3\nanswers:\n";
  for (int i = 0; i < 300; ++i) {
    text += "  # question " + std::to_string(i) + "\n  q" + std::to_string(i) + ": yes\n";
  }
  auto doc = yamlToValue(text);
  Map m = doc->asMap();
  m.Get("answers").asMap().Set("q150", false);
  for (auto _ : state) {
    auto r = renderYAML(m, text);
    if (!r.ok()) state.SkipWithError("the survey did not render");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RenderSurvey)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexa::govdoc

BENCHMARK_MAIN();
