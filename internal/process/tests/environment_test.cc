// The environment of programs started for a project leaves this program's credentials out.
#include "internal/process/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

namespace vexa::process {
namespace {

TEST(WithoutCredentials, DropsOnlyTheCredentialVariables) {
  const std::vector<std::pair<const char*, const char*>> set = {
      {"VEXA_TOKEN", "t1"},         {"VEXA_OAUTH_TOKEN", "t2"}, {"VEXA_OAUTH_TOKEN_FILE", "/t3"},
      {"VEXA_ACCESS_TOKEN", "t4"},  {"PELMO_TOKEN", "t5"},      {"VEXA_TOKEN_HINT", "kept"},
      {"VEXA_PROJECT", "shop"},
  };
  for (const auto& [name, value] : set) ::setenv(name, value, 1);
  const std::vector<std::string> env = WithoutCredentials();
  auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
  for (const char* gone : {"VEXA_TOKEN=t1", "VEXA_OAUTH_TOKEN=t2", "VEXA_OAUTH_TOKEN_FILE=/t3",
                           "VEXA_ACCESS_TOKEN=t4", "PELMO_TOKEN=t5"}) {
    EXPECT_FALSE(has(gone)) << gone;
  }
  EXPECT_TRUE(has("VEXA_TOKEN_HINT=kept"));
  EXPECT_TRUE(has("VEXA_PROJECT=shop"));
  for (const auto& [name, value] : set) ::unsetenv(name);
}

}  // namespace
}  // namespace vexa::process
