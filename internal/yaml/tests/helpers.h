// Small helpers shared by the YAML tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"

namespace vexa::yaml::testing {

inline Node MustParse(std::string_view text) {
  auto r = Parse(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : Node();
}

inline std::string MustEmit(const Node& n, const EmitOptions& o = {}) {
  auto r = Emit(n, o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : std::string();
}

// A few hundred bytes whose aliases expand ten levels deep, ten at a time: ten billion scalars
// (keys a to j).
inline std::string AliasBomb() {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c) {
    text += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) text += std::string(i ? ", *" : "*") + prev;
    text += "]\n";
    prev = c;
  }
  return text;
}

// The same through merge keys: eight levels of mappings that each merge the level below
// eight times (keys m0 to m7).
inline std::string MergeBomb() {
  std::string text = "m0: &m0 {a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8}\n";
  for (int level = 1; level < 8; ++level) {
    std::string prev = "*m" + std::to_string(level - 1);
    text += "m" + std::to_string(level) + ": &m" + std::to_string(level) + " {";
    for (char k = 'a'; k < 'i'; ++k) {
      text += std::string(k == 'a' ? "" : ", ") + k + ": {<<: " + prev + "}";
    }
    text += "}\n";
  }
  return text;
}

}  // namespace vexa::yaml::testing
