// The secret pattern.
#include "internal/secrets/secrets.h"

#include <gtest/gtest.h>

namespace vexa::secrets {
namespace {

TEST(Pattern, Matches) {
  const std::pair<std::string, bool> cases[] = {
      {"password: hunter2", true},
      {"API_KEY=abcdef", true},
      {"api-key = abcdef", true},
      {"my_secret=abcdef", true},
      {"Token:abcdef", true},
      {"password: abcde", false},
      {"password hunter22", false},
      {"the password is long", false},
      {"use sk-abcdefghijklmnop1234", true},
      {"SK-ABCDEFGHIJKLMNOP", true},
      {"task-abcdefghijklmnopqrst", false},
      {"sk-short", false},
      {"ghp_abcdefghijklmnopqrst12", true},
      {"GHS_ABCDEFGHIJKLMNOPQRST", true},
      {"ghx_abcdefghijklmnopqrst12", false},
      {"AKIAABCDEFGHIJKLMNOP", true},
      {"akiaabcdefghijklmnop", true},
      {"AKIAABCDEFGHIJKLMNOPQ", false},
      {"xoxb-1234567890", true},
      {"xoxb-123", false},
      {"-----BEGIN RSA PRIVATE KEY-----", true},
      {"-----BEGIN PRIVATE KEY-----", true},
      {"-----BEGIN PUBLIC KEY-----", false},
      {"an ordinary sentence about tokens", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Matches(text), want) << text;
}

}  // namespace
}  // namespace vexa::secrets
