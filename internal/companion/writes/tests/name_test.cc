// The name check: its four refusals in their order, counted in characters.
#include "internal/companion/writes/name.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::companion::writes {
namespace {

TEST(CheckName, RefusesInOrder) {
  std::string e200;
  for (int i = 0; i < 200; ++i) e200 += "\xC3\xA9";  // 200 characters, 400 bytes
  struct Case {
    std::string name, want;
  } cases[] = {
      {"run-1", ""},
      {"", "must not be empty"},
      {" \t\xC2\xA0", "must not be empty"},
      {"-x", "may not start with '-'"},
      {"-\n", "may not start with '-'"},
      {e200, ""},
      {e200 + "a", "must be at most 200 characters"},
      {std::string(201, '\n') + "a", "must be at most 200 characters"},
      {"a\tb", "must be one line"},
      {"a\x7f", "must be one line"},
      {"a\xC2\x85", "must be one line"},  // NEL, a C1 control
      {" a", ""},
  };
  for (const auto& c : cases) {
    auto err = CheckName(c.name);
    EXPECT_EQ(err ? err->message() : std::string(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vexa::companion::writes
