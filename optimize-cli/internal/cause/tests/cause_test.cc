// Messages and hints of error answers, and the access-check wait.
#include <gtest/gtest.h>

#include "optimize-cli/internal/accesscheck/accesscheck.h"
#include "optimize-cli/internal/cause/cause.h"

namespace vexa::optimize::cause {
namespace {

TEST(CauseMessage, FromTheAnswer) {
  struct Case {
    int status;
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {502, "  ", "request failed with status 502 (at http://t/v1/runs)"},
      {503, " No Healthy Upstream\n",
       "No Healthy Upstream: the optimize-training service is not running (paused or not "
       "started), or is not passing its health checks"},
      {500, "no healthy upstream", "no healthy upstream"},
      {400, R"({"error":"bad_plan","message":"the plan has no steps"})", "the plan has no steps"},
      {400, R"({"error":"bad_plan","message":"  "})", R"({"error":"bad_plan","message":"  "})"},
      {404, "not here", "not here"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Message("optimize-training", c.status, c.body, "http://t/v1/runs"), c.want) << c.body;
  }
  EXPECT_EQ(Message("", 503, "no healthy upstream", "u"),
            "no healthy upstream: the service is not running (paused or not started), or is not "
            "passing its health checks");
}

TEST(CauseCode, OnlyOfACodedBody) {
  EXPECT_EQ(Code(R"( {"error":"quota","message":"over quota"} )"), "quota");
  EXPECT_EQ(Code(R"({"error":"quota","message":""})"), "");
  EXPECT_EQ(Code(R"({"error":1,"message":"x"})"), "");
  EXPECT_EQ(Code("quota"), "");
}

TEST(CauseHint, DevTokenAndTokenChecking) {
  httpx::Header bearer;
  bearer.Set("Authorization", "BEARER abc");
  httpx::Header none;
  EXPECT_EQ(Hint(true, 401, bearer, "x", ""), kDevTokenHint);
  EXPECT_EQ(Hint(true, 404, bearer, "x", ""), "");
  EXPECT_EQ(Hint(false, 403, bearer, "x", ""), "");
  const std::string keyset =
      "the optimize-registry service may not be set up to check tokens; that is a problem with "
      "the deployment, so tell whoever runs it";
  EXPECT_EQ(Hint(false, 500, bearer, "optimize-registry", " Unexpected error [jwks] \n"), keyset);
  EXPECT_EQ(Hint(false, 500, none, "optimize-registry", "Unexpected error [jwks]"), "");
  EXPECT_EQ(Hint(false, 500, bearer, "optimize-registry", "Unexpected error []"), "");
  EXPECT_EQ(Hint(false, 500, bearer, "optimize-registry", "Unexpected error [a] b"), "");
}

TEST(AccessCheck, AskedWait) {
  using accesscheck::Unchecked;
  const std::string body = "could not check access for this project. Retry after 7 seconds";
  EXPECT_EQ(Unchecked(503, body), std::chrono::seconds(7));
  EXPECT_EQ(Unchecked(500, body), std::nullopt);
  EXPECT_EQ(Unchecked(503, "could not check access. Retry after seven seconds"), std::nullopt);
  EXPECT_EQ(Unchecked(503, "could not check access\nRetry after 7 seconds"), std::nullopt);
  EXPECT_EQ(Unchecked(503, "could not check access. Retry after 99999999999999999999 seconds"),
            std::nullopt);
}

}  // namespace
}  // namespace vexa::optimize::cause
