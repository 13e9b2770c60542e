// Tests of the environment token helpers the start of every command uses.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/config/env_token.h"

namespace vexa::config {
namespace {

namespace fs = std::filesystem;

TEST(EnvToken, EnvironmentToken_Precedence) {
  struct Case {
    const char* vexa;
    const char* oauth;
    const char* pelmo;
    const char* want;
  };
  const Case cases[] = {
      {"v", "o", "p", "v"}, {"", "o", "p", "o"}, {nullptr, nullptr, "p", "p"},
      {"", "", "", ""},     {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& tc : cases) {
    auto set = [](const char* name, const char* v) {
      if (v == nullptr) {
        unsetenv(name);
      } else {
        setenv(name, v, 1);
      }
    };
    set("VEXA_TOKEN", tc.vexa);
    set("VEXA_OAUTH_TOKEN", tc.oauth);
    set("PELMO_TOKEN", tc.pelmo);
    EXPECT_EQ(EnvironmentToken(), tc.want);
  }
  unsetenv("VEXA_TOKEN");
  unsetenv("VEXA_OAUTH_TOKEN");
  unsetenv("PELMO_TOKEN");
}

TEST(EnvToken, ExpandHome) {
  EXPECT_EQ(ExpandHome("~/.vexa/config.yaml", "/home/ann"), "/home/ann/.vexa/config.yaml");
  EXPECT_EQ(ExpandHome("~cfg.yaml", "/home/ann"), "/home/ann/cfg.yaml");
  EXPECT_EQ(ExpandHome("~", "/home/ann"), "/home/ann");
  EXPECT_EQ(ExpandHome("/etc/x~", "/home/ann"), "/etc/x~");
  EXPECT_EQ(ExpandHome("", "/home/ann"), "");
}

TEST(EnvToken, RefreshTokenHash_IsBase64Sha256) {
  EXPECT_EQ(RefreshTokenHash("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(RefreshTokenHash("").size(), 44u);
}

TEST(EnvToken, BindEnvironmentToken_ClearsContextOnlyForANewToken) {
  char tmpl[] = "/tmp/env_token_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  auto c = Config::New(dir / "config.yaml", dir / "cache.yaml", std::string(kFromEnvContext));
  ASSERT_TRUE(c.ok());
  Config& conf = **c;
  ASSERT_TRUE(BindEnvironmentToken(conf, "t1").ok());
  ASSERT_TRUE(conf.SetProject("p").ok());
  ASSERT_TRUE(conf.SaveGrafanaHostname("g").ok());

  ASSERT_TRUE(BindEnvironmentToken(conf, "t1").ok());
  EXPECT_EQ(conf.GetProjectID(), "p");
  EXPECT_EQ(conf.GetGrafanaHostname(), "g");

  ASSERT_TRUE(BindEnvironmentToken(conf, "t2").ok());
  EXPECT_EQ(conf.GetProjectID(), "");
  EXPECT_EQ(conf.GetGrafanaHostname(), "");
  EXPECT_EQ(conf.GetRefreshTokenHash(), RefreshTokenHash("t2"));
  EXPECT_EQ(conf.CurrentContext(), "from-env");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vexa::config
