// The template engine on templates from outside (`-o go-template=`): every text is parsed, and
// those whose running time is bounded by their length are run over a small document, twice,
// with the same output each time.
//
// Loops (`range`, over a number too) and template calls can make a short text run for ever or
// double its output at every step, as in every template language; such texts are parsed but
// not run, so that the fuzzer looks for faults rather than for slow templates.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/template/json_value.h"
#include "internal/template/template.h"

namespace vexa::fuzz {
namespace {

const nlohmann::ordered_json& Data() {
  static const nlohmann::ordered_json* const doc = new nlohmann::ordered_json(nlohmann::ordered_json::parse(R"({
    "Items": [{"Name": "a", "Size": 3, "Tags": ["x", "y"]}, {"Name": "b\u00e9", "Size": -1.5}],
    "Name": "vexa", "Count": 2, "Ok": true, "Nothing": null,
    "Map": {"k1": "v1", "k2": 2, "nested": {"deep": [1, 2, {"z": "last"}]}}
  })"));
  return *doc;
}

// Whether running `text` is bounded by its length: no loops, no calls of other templates, no
// variable reassigned (which can double a text at every step), and no long numbers (widths).
bool Bounded(std::string_view text) {
  if (text.size() > 1024) return false;
  for (std::string_view word : {"range", "template", "block", "="}) {
    if (text.find(word) != std::string_view::npos) return false;
  }
  int digits = 0;
  for (char c : text) {
    digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
    if (digits > 4) return false;
  }
  return true;
}

}  // namespace
}  // namespace vexa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = tmpl::Template::Parse("fuzz", text);
  if (!t.ok() || !fuzz::Bounded(text)) return 0;
  const tmpl::Value dot = tmpl::FromJson(fuzz::Data());
  std::string first, second;
  auto r1 = t->Execute(first, dot);
  auto r2 = t->Execute(second, dot);
  fuzz::Check(r1.ok() == r2.ok() && first == second, "the same template ran twice gives two outputs",
              first + "\n--\n" + second);
  return 0;
}
