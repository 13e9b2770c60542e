// What names a screen.
#include "internal/screens/screens.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::screens {
namespace {

TEST(ValidID, LowerCaseLettersDigitsAndHyphens) {
  const std::string longest = "a" + std::string(63, '-');
  const std::pair<std::string, bool> cases[] = {
      {"checkout", true}, {"0-start", true},  {"a", true},         {longest, true},
      {longest + "x", false}, {"", false},    {"-start", false},   {"Checkout", false},
      {"check out", false},   {"check_out", false}, {"checkout\n", false}, {"caf\xc3\xa9", false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(ValidID(id), want) << id;
}

}  // namespace
}  // namespace vexa::screens
