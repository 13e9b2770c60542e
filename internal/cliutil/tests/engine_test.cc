// Image tags and the architecture check of a push, against a fake engine on a Unix socket.
#include "internal/cliutil/engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "test/support/fake_engine.h"

namespace vexa::cliutil {
namespace {

class Engine : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("DOCKER_HOST", ("unix://" + engine.path()).c_str(), 1); }
  void TearDown() override { ::unsetenv("DOCKER_HOST"); }
  testsupport::FakeEngine engine{"1.43"};
};

TEST_F(Engine, HasImageByName_MatchesWholeNamesWithTheirTags) {
  engine.SetAnswer("GET /v1.43/images/json?all=1 ", 200,
                   R"([{"RepoTags":["web:1","acme/web:latest"]},{"RepoTags":null}])");
  EXPECT_TRUE(*HasImageByName("web:1"));
  EXPECT_TRUE(*HasImageByName("acme/web:latest"));
  EXPECT_FALSE(*HasImageByName("web"));
}

TEST_F(Engine, TagImage_StopsAtTheFirstFailure) {
  engine.SetAnswer("/images/web:1/tag?repo=R%2Facme%2Fshop%2Fweb&tag=1 ", 201, "");
  engine.SetAnswer("/images/web:1/tag?repo=S%2Facme%2Fshop%2Fweb&tag=1 ", 500, R"({"message":"disk full"})");
  auto r = TagImage("web:1", {"R/acme/shop/web:1", "S/acme/shop/web:1", "T/acme/shop/web:1"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Error response from daemon: disk full");
  int tags = 0;
  for (const auto& line : engine.requests()) tags += line.find("/tag?") != std::string::npos;
  EXPECT_EQ(tags, 2);
}

TEST_F(Engine, RemoveImageTags_NeitherForcesNorPrunes) {
  engine.SetAnswer("DELETE /v1.43/images/R/acme/shop/web:1?force=0&noprune=1 ", 200, "[]");
  EXPECT_TRUE(RemoveImageTags({"R/acme/shop/web:1"}).ok());
}

TEST_F(Engine, PushImageTag_RefusesAnImageBuiltForAnotherArchitecture) {
  engine.SetAnswer("GET /v1.43/images/web:1/json ", 200, R"({"Architecture":"arm64"})");
  auto r = PushImageTag("web:1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Unsupported architecture: arm64. Only amd64 images are supported. \n\nVerify that your Docker version is "
            "27 or later and that you are using the original project build file without unintentionally configuring "
            "the build to target a different architecture.");
  auto missing = PushImageTag("nope:1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "failed to inspect image: Error response from daemon: page not found");
}

}  // namespace
}  // namespace vexa::cliutil
