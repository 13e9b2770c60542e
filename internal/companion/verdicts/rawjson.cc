// Splitting a JSON object's text into its members without decoding their values.
#include "internal/companion/verdicts/rawjson.h"

#include <nlohmann/json.hpp>

namespace vexa::companion::verdicts {
namespace rawjson_impl {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct scanner {
  std::string_view s;
  size_t i = 0;

  void blanks() {
    while (i < s.size() && isBlank(s[i])) ++i;
  }
  // A string token starting at i; leaves i after its closing quote.
  bool string() {
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        ++i;
        return true;
      }
    }
    return false;
  }
  // Any value starting at i; leaves i after it.
  bool value() {
    if (i >= s.size()) return false;
    char c = s[i];
    if (c == '"') return string();
    if (c == '{' || c == '[') {
      int depth = 0;
      while (i < s.size()) {
        char d = s[i];
        if (d == '"') {
          if (!string()) return false;
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++i;
        if (depth == 0) return true;
      }
      return false;
    }
    // A number or a literal: up to the next separator.
    size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !isBlank(s[i])) ++i;
    return i > start;
  }
};

}  // namespace rawjson_impl

Result<std::vector<std::pair<std::string, std::string_view>>> rawMembers(std::string_view object) {
  rawjson_impl::scanner sc{object};
  const Error bad("not a JSON object");
  std::vector<std::pair<std::string, std::string_view>> out;
  sc.blanks();
  if (sc.i >= object.size() || object[sc.i] != '{') return bad;
  ++sc.i;
  sc.blanks();
  if (sc.i < object.size() && object[sc.i] == '}') return out;
  for (;;) {
    sc.blanks();
    size_t keyStart = sc.i;
    if (!sc.string()) return bad;
    std::string_view token = object.substr(keyStart, sc.i - keyStart);
    std::string name;
    if (token.find('\\') == std::string_view::npos) {
      name = std::string(token.substr(1, token.size() - 2));
    } else {
      auto decoded = nlohmann::json::parse(token, nullptr, false);
      if (!decoded.is_string()) return bad;
      name = decoded.get<std::string>();
    }
    sc.blanks();
    if (sc.i >= object.size() || object[sc.i] != ':') return bad;
    ++sc.i;
    sc.blanks();
    size_t valueStart = sc.i;
    if (!sc.value()) return bad;
    out.emplace_back(std::move(name), object.substr(valueStart, sc.i - valueStart));
    sc.blanks();
    if (sc.i >= object.size()) return bad;
    if (object[sc.i] == '}') return out;
    if (object[sc.i] != ',') return bad;
    ++sc.i;
  }
}

}  // namespace vexa::companion::verdicts
