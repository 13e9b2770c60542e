// Helpers shared by the run views' source files (see view_helpers.h).
#include "optimize-cli/internal/runview/view_helpers.h"

#include <limits>

namespace vexa::optimize::runview::helpers {

std::string_view gpuWord(int64_t n) { return n == 1 ? "GPU" : "GPUs"; }

int64_t product(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
}

std::string textForm(const json::Any& v,
                     const std::function<std::string(const json::Any&)>& number) {
  switch (v.kind) {
    case json::Any::Kind::kNull:
      return "<nil>";
    case json::Any::Kind::kBool:
      return v.boolean ? "true" : "false";
    case json::Any::Kind::kNumber:
      return number(v);
    case json::Any::Kind::kString:
      return v.text;
    case json::Any::Kind::kArray: {
      std::string out = "[";
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ' ';
        out += textForm(v.items[i], number);
      }
      return out + "]";
    }
    case json::Any::Kind::kObject: {
      // Members are held in byte order of their names, which is the order printed.
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, value] : v.members) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        out += textForm(value, number);
      }
      return out + "]";
    }
  }
  return "";
}

std::string joinPieces(const std::vector<std::string>& pieces, std::string_view sep) {
  std::string out;
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace vexa::optimize::runview::helpers
