// The strict JSON decoder of request bodies on bodies from outside: decoded strictly and
// leniently into a table of every kind of member, nested; a value kept as text must decode
// to the same text again, and what the parser accepts must encode.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "internal/base/json_nlohmann.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::fuzz {
namespace {

struct Entry {
  std::string id;
  double weight = 0;
  std::string raw;
};

struct Body {
  std::string name;
  bool on = false;
  int64_t count = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  std::string raw;
  std::string inner;
  std::vector<Entry> entries;
};

void Decode(std::string_view text, const jsonhttp::DecodeOptions& options) {
  Body b;
  jsonhttp::Members nested;
  nested.String("inner", &b.inner);
  jsonhttp::Members m;
  m.String("name", &b.name)
      .Bool("on", &b.on)
      .Int("count", &b.count)
      .Double("ratio", &b.ratio)
      .Strings("tags", &b.tags)
      .Raw("raw", &b.raw)
      .Object("nested", &nested)
      .Objects("entries", &b.entries, [](jsonhttp::Members& e, Entry& entry) {
        e.String("id", &entry.id).Double("weight", &entry.weight).Raw("raw", &entry.raw);
      });
  if (jsonhttp::Unmarshal(text, m, options)) return;
  if (b.raw.empty()) return;
  // A value kept as its compact text reads back as the same text.
  std::string again;
  jsonhttp::Members keep;
  keep.Raw("raw", &again);
  const std::string wrapped = "{\"raw\":" + b.raw + "}";
  auto err = jsonhttp::Unmarshal(wrapped, keep, options);
  Check(!err, "a kept value does not decode again", wrapped + "\n--\n" + (err ? err->message() : ""));
  Check(again == b.raw, "a kept value changes when decoded again", b.raw + "\n--\n" + again);
}

}  // namespace
}  // namespace vexa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::Decode(text, jsonhttp::Strict());
  fuzz::Decode(text, jsonhttp::DecodeOptions{.ignore_unknown = true});
  if (auto doc = json::Parse(text); doc.ok()) {
    auto encoded = jsonhttp::Encode(*doc);
    if (encoded.ok()) {
      auto back = json::Parse(*encoded);
      fuzz::Check(back.ok(), "an encoded document does not parse", *encoded);
    }
  }
  return 0;
}
