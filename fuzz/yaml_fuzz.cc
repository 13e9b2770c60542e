// The YAML layer on text from outside: read as untrusted input, checked for alias bombs, turned
// into JSON (which must then serialise without failing), read strictly, and written back. A
// written document must read back to the same tree, and key order must be a strict order.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "internal/base/json_nlohmann.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/yaml_json.h"

namespace vexa::fuzz {
namespace {

// The same tree as a reader sees it: kinds, tags, texts, anchors and alias targets. Null
// scalars are equal whatever their text ("", "~", "null"), which the writer may choose.
bool Same(const yaml::Node& a, const yaml::Node& b, int depth = 0) {
  if (depth > 4000) return true;
  if (!a || !b) return (!a || a.IsNull()) && (!b || b.IsNull());
  if (a.kind() != b.kind() || a.anchor() != b.anchor()) return false;
  if (a.IsAlias()) return a.AliasTarget().anchor() == b.AliasTarget().anchor();
  if (a.Tag() != b.Tag()) return false;
  if (a.IsScalar()) return (a.IsNull() && b.IsNull()) || a.value() == b.value();
  if (a.content().size() != b.content().size()) return false;
  for (size_t i = 0; i < a.content().size(); ++i) {
    if (!Same(a.content()[i], b.content()[i], depth + 1)) return false;
  }
  return true;
}

// Sorting keys may put an alias before its anchor; the program sorts only trees it built,
// which have none.
bool HasAlias(const yaml::Node& n, int depth = 0) {
  if (!n || depth > 4000) return false;
  if (n.IsAlias()) return true;
  for (const yaml::Node& c : n.content()) {
    if (HasAlias(c, depth + 1)) return true;
  }
  return false;
}

void RoundTrip(const yaml::Document& doc, const yaml::EmitOptions& options) {
  if (options.sort_keys && HasAlias(doc.root)) return;
  auto text = yaml::EmitDocument(doc, options);
  Check(text.ok(), "a parsed document could not be written", text.ok() ? "" : text.error().message());
  auto back = yaml::Parse(*text);
  Check(back.ok(), "a written document does not read back",
        *text + "\n--\n" + (back.ok() ? "" : back.error().message()));
  yaml::Node want = doc.root;
  yaml::Node got = *back;
  if (options.sort_keys) return;  // the order differs; reading back is what counts here
  Check(Same(want, got), "a written document reads back as another tree", *text);
}

void Json(const yaml::Node& root) {
  auto tree = yaml::ToJson(root);
  auto text = yaml::ToJsonText(root);
  Check(tree.ok() == text.ok(), "the two JSON conversions disagree");
  if (!tree.ok()) return;
  // Every caller serialises the value; that must never throw.
  try {
    (void)tree->dump();
  } catch (const std::exception& e) {
    Fail("a converted value does not serialise", e.what());
  }
  auto reparsed = json::Parse(*text);
  Check(reparsed.ok(), "the JSON text does not parse", *text);
  auto node = yaml::FromJsonText(*text);
  Check(node.ok(), "the JSON text does not read as YAML nodes", *text);
  // The same value; floats even in the same text (integers are read as values, so "-0"
  // comes back as "0").
  auto again = yaml::ToJsonText(*node);
  Check(again.ok(), "JSON text read as nodes does not convert back", *text);
  auto value = json::Parse(*again);
  Check(value.ok() && *value == *reparsed, "JSON text does not survive a trip through nodes",
        *text + "\n--\n" + *again);
}

void Reads(const yaml::Node& root) {
  yaml::RecordReader r(root, "fuzz.Record", true);
  std::string s;
  bool b = false;
  int64_t i = 0;
  double f = 0;
  std::chrono::nanoseconds d{};
  std::map<std::string, std::string> m;
  std::vector<std::string> list;
  r.String("a", &s);
  r.Bool("b", &b);
  r.Int("c", &i);
  r.Float("d", &f);
  r.Duration("e", &d);
  r.StringMap("f", &m);
  r.StringList("g", &list);
  (void)r.Finish();
  const yaml::Node m2 = root.Resolve();
  // Key order must be a strict weak order, or sorting is undefined.
  for (size_t k = 0; k + 1 < m2.size() && k < 64; ++k) {
    const std::string& x = m2.KeyAt(k).Resolve().value();
    const std::string& y = m2.KeyAt(k + 1).Resolve().value();
    Check(!(yaml::KeyLess(x, y) && yaml::KeyLess(y, x)), "key order is not antisymmetric", x + "\n" + y);
    Check(!yaml::KeyLess(x, x), "key order is not irreflexive", x);
  }
}

}  // namespace
}  // namespace vexa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto docs = yaml::ParseStream(text, yaml::kUntrustedInput);
  if (!docs.ok()) return 0;
  for (const yaml::Document& doc : *docs) {
    fuzz::Json(doc.root);
    fuzz::Reads(doc.root);
    fuzz::RoundTrip(doc, {});
    yaml::EmitOptions sorted;
    sorted.indent = 2;
    sorted.indent_sequences = false;
    sorted.sort_keys = true;
    fuzz::RoundTrip(doc, sorted);
  }
  return 0;
}
