// Reading YAML files of 1 MB and 10 MB, the sizes a cloned project's state file or a long-used
// configuration reaches: parsing, the strict record reading the program's files go through,
// and the conversion to JSON that descriptors take. Every step must stay linear in the size.
//
//   build-release/bench/yaml_bench --benchmark_filter=Mapping
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/yaml_json.h"

namespace vexa::yaml {
namespace {

// One big mapping of small records under one key, like the attestations of a state file.
std::string MappingHeavy(size_t bytes) {
  std::string text = "mode: guided\nattestations:\n";
  char buf[160];
  for (int i = 0; text.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf,
                  "    FR-%07d:\n        by: someone@example.com\n"
                  "        at: \"2024-05-01T10:00:00Z\"\n        note: checked by hand\n",
                  i);
    text += buf;
  }
  return text;
}

// One long sequence of small records, like a list of declared items.
std::string SequenceHeavy(size_t bytes) {
  std::string text = "version: v1\nitems:\n";
  char buf[160];
  for (int i = 0; text.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf,
                  "    - name: item-%07d\n      value: %d\n      tags: [a, b]\n", i, i * 7);
    text += buf;
  }
  return text;
}

const std::string& Text(bool mappings, int64_t megabytes) {
  static const std::string m1 = MappingHeavy(1 << 20), m10 = MappingHeavy(10 << 20);
  static const std::string s1 = SequenceHeavy(1 << 20), s10 = SequenceHeavy(10 << 20);
  if (mappings) return megabytes == 1 ? m1 : m10;
  return megabytes == 1 ? s1 : s10;
}

Node MustParse(const std::string& text, benchmark::State& state) {
  auto root = Parse(text);
  if (!root.ok()) state.SkipWithError(root.error().message().c_str());
  return root.ok() ? *root : Node();
}

// The state file's reading: duplicate keys checked, every key and record read strictly.
Result<void> DecodeMappings(const Node& root) {
  RecordReader r(root, "bench.State", false);
  std::string mode;
  r.String("mode", &mode);
  Node m = r.Field("attestations").Resolve();
  for (const std::string& e : DuplicateKeyErrors(m)) r.AddError(e);
  size_t read = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    auto key = ReadString(m.KeyAt(i));
    if (!key.ok()) return key.error();
    RecordReader rr(m.ValueAt(i), "bench.Attestation", true);
    std::string by, at, note;
    rr.String("by", &by);
    rr.String("at", &at);
    rr.String("note", &note);
    VEXA_CHECK(rr.Finish());
    read += by.size();
  }
  benchmark::DoNotOptimize(read);
  return r.Finish();
}

struct Item {
  std::string name;
  int64_t value = 0;
  std::vector<std::string> tags;
};

Result<void> DecodeSequence(const Node& root) {
  RecordReader r(root, "bench.List", true);
  std::string version;
  std::vector<Item> items;
  r.String("version", &version);
  r.List("items", "[]bench.Item", &items, [](const Node& n, Item* item) -> Result<void> {
    RecordReader ir(n, "bench.Item", true);
    ir.String("name", &item->name);
    ir.Int("value", &item->value);
    ir.StringList("tags", &item->tags);
    return ir.Finish();
  });
  benchmark::DoNotOptimize(items.data());
  return r.Finish();
}

void RunParse(benchmark::State& state, bool mappings) {
  const std::string& text = Text(mappings, state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(MustParse(text, state));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void RunDecode(benchmark::State& state, bool mappings) {
  const std::string& text = Text(mappings, state.range(0));
  Node root = MustParse(text, state);
  for (auto _ : state) {
    auto r = mappings ? DecodeMappings(root) : DecodeSequence(root);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void RunToJson(benchmark::State& state, bool mappings) {
  const std::string& text = Text(mappings, state.range(0));
  Node root = MustParse(text, state);
  for (auto _ : state) {
    auto j = ToJson(root);
    if (!j.ok()) state.SkipWithError(j.error().message().c_str());
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_Mapping(benchmark::State& state) { RunParse(state, true); }
void BM_Parse_Sequence(benchmark::State& state) { RunParse(state, false); }
void BM_Decode_Mapping(benchmark::State& state) { RunDecode(state, true); }
void BM_Decode_Sequence(benchmark::State& state) { RunDecode(state, false); }
void BM_ToJson_Mapping(benchmark::State& state) { RunToJson(state, true); }
void BM_ToJson_Sequence(benchmark::State& state) { RunToJson(state, false); }

// Arguments are megabytes.
BENCHMARK(BM_Parse_Mapping)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Sequence)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Mapping)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Sequence)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToJson_Mapping)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToJson_Sequence)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexa::yaml
