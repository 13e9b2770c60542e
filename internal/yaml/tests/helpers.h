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

}  // namespace vexa::yaml::testing
